Option Compatible
Option Explicit

' The workbook's macros that marrowfen calls around its writes.
'
' Every macro traps its own errors and then returns text that begins with
' "エラー"; marrowfen stops and shows that text. An error left untrapped would
' only show the office's own dialog, and marrowfen would carry on as if the
' macro had done its work. A macro that succeeds returns the empty text.

' Rows 1 to 4 are the header area of the quote sheets; positions start at row 5
' (index 4, counted from 0 as the office's API counts).
Private Const 先頭行 = 4
Private Const 数量列 = 5            ' column F
Private Const 保有株管理の列数 = 24  ' A to X
Private Const 保有株管理の決済列 = 22  ' W: 1 for a closed position
Private Const 保有株管理の評価額列 = 8  ' I: value in yen
Private Const 損益管理の列数 = 36    ' A to AJ
Private Const 損益管理の決済列 = 35  ' AJ: 1 for a closed position
Private Const 損益管理の評価額列 = 9  ' J: value in yen

Private Function 失敗(マクロ名 As String) As String
  失敗 = "エラー: " & マクロ名 & ": " & Error$ & "（" & Erl & " 行目）"
End Function

' Index of the last position row: the rows go on while the quantity is filled
' (a closed position keeps its quantity 0 even when its ticker is blanked).
Private Function 最終行(oSheet As Object) As Long
  Dim r As Long
  r = 先頭行
  Do While oSheet.getCellByPosition(数量列, r).getType() <> com.sun.star.table.CellContentType.EMPTY
    r = r + 1
  Loop
  最終行 = r - 1
End Function

' Open positions first, largest first; closed ones last, so that a refresh
' meets the open ones before the first closed row.
Private Sub 並べ替え(シート名 As String, 列数 As Long, 決済列 As Long, 評価額列 As Long)
  Dim oSheet As Object, oRange As Object, last As Long
  oSheet = ThisComponent.Sheets.getByName(シート名)
  last = 最終行(oSheet)
  If last <= 先頭行 Then Exit Sub
  ' The sort keys are formulas: bring them up to date even while automatic
  ' calculation is off.
  ThisComponent.calculateAll()
  oRange = oSheet.getCellRangeByPosition(0, 先頭行, 列数 - 1, last)
  Dim fields(1) As New com.sun.star.table.TableSortField
  fields(0).Field = 決済列
  fields(0).IsAscending = True
  fields(1).Field = 評価額列
  fields(1).IsAscending = False
  Dim description(0) As New com.sun.star.beans.PropertyValue
  description(0).Name = "SortFields"
  description(0).Value = fields
  oRange.sort(description)
End Sub

' Shows every row that a filter hid: the AutoFilter of the sheet's list and
' any standard filter on the sheet.
Private Sub フィルタを外す(シート名 As String)
  Dim oSheet As Object, oRanges As Object, oRange As Object, i As Long
  oSheet = ThisComponent.Sheets.getByName(シート名)
  oRanges = ThisComponent.DatabaseRanges
  Dim none() As New com.sun.star.sheet.TableFilterField
  For i = 0 To oRanges.getCount() - 1
    oRange = oRanges.getByIndex(i)
    If oRange.getDataArea().Sheet = oSheet.getRangeAddress().Sheet Then
      oRange.getFilterDescriptor().setFilterFields(none())
      oRange.refresh()
    End If
  Next
  oSheet.filter(oSheet.createFilterDescriptor(True))
End Sub

Private Sub 計算を止める()
  ThisComponent.enableAutomaticCalculation(False)
End Sub

Private Sub 計算を戻す()
  ThisComponent.enableAutomaticCalculation(True)
  ThisComponent.calculateAll()
End Sub

' ---- 保有株管理 ----

Function py保有株管理フィルタ解除() As String
  On Error GoTo Failed
  フィルタを外す("保有株管理")
  py保有株管理フィルタ解除 = ""
  Exit Function
Failed:
  py保有株管理フィルタ解除 = 失敗("py保有株管理フィルタ解除")
End Function

Function py保有株管理自動計算解除() As String
  On Error GoTo Failed
  計算を止める()
  py保有株管理自動計算解除 = ""
  Exit Function
Failed:
  py保有株管理自動計算解除 = 失敗("py保有株管理自動計算解除")
End Function

Function py保有株管理ソート2() As String
  On Error GoTo Failed
  並べ替え("保有株管理", 保有株管理の列数, 保有株管理の決済列, 保有株管理の評価額列)
  py保有株管理ソート2 = ""
  Exit Function
Failed:
  py保有株管理ソート2 = 失敗("py保有株管理ソート2")
End Function

Function py保有株管理ソート() As String
  On Error GoTo Failed
  計算を戻す()
  並べ替え("保有株管理", 保有株管理の列数, 保有株管理の決済列, 保有株管理の評価額列)
  py保有株管理ソート = ""
  Exit Function
Failed:
  py保有株管理ソート = 失敗("py保有株管理ソート")
End Function

' ---- 損益管理 ----

Function py損益管理フィルタ解除() As String
  On Error GoTo Failed
  フィルタを外す("損益管理")
  py損益管理フィルタ解除 = ""
  Exit Function
Failed:
  py損益管理フィルタ解除 = 失敗("py損益管理フィルタ解除")
End Function

Function py損益管理自動計算解除() As String
  On Error GoTo Failed
  計算を止める()
  py損益管理自動計算解除 = ""
  Exit Function
Failed:
  py損益管理自動計算解除 = 失敗("py損益管理自動計算解除")
End Function

Function py損益管理ソート2() As String
  On Error GoTo Failed
  並べ替え("損益管理", 損益管理の列数, 損益管理の決済列, 損益管理の評価額列)
  py損益管理ソート2 = ""
  Exit Function
Failed:
  py損益管理ソート2 = 失敗("py損益管理ソート2")
End Function

Function py損益管理ソート() As String
  On Error GoTo Failed
  計算を戻す()
  並べ替え("損益管理", 損益管理の列数, 損益管理の決済列, 損益管理の評価額列)
  py損益管理ソート = ""
  Exit Function
Failed:
  py損益管理ソート = 失敗("py損益管理ソート")
End Function

' ---- 買いウォッチ・売りウォッチ ----
' While a refresh writes, the sheet's change event (ウォッチ変更時) must not
' take the writes for the user's own edits: B2 says whether it is on.

Private Sub イベント状態(シート名 As String, 状態 As String)
  ThisComponent.Sheets.getByName(シート名).getCellRangeByName("B2").setString(状態)
End Sub

Function py買いイベント停止() As String
  On Error GoTo Failed
  イベント状態("買いウォッチ", "停止中")
  py買いイベント停止 = ""
  Exit Function
Failed:
  py買いイベント停止 = 失敗("py買いイベント停止")
End Function

Function py買いイベント再開() As String
  On Error GoTo Failed
  イベント状態("買いウォッチ", "有効")
  py買いイベント再開 = ""
  Exit Function
Failed:
  py買いイベント再開 = 失敗("py買いイベント再開")
End Function

Function py売りイベント停止() As String
  On Error GoTo Failed
  イベント状態("売りウォッチ", "停止中")
  py売りイベント停止 = ""
  Exit Function
Failed:
  py売りイベント停止 = 失敗("py売りイベント停止")
End Function

Function py売りイベント再開() As String
  On Error GoTo Failed
  イベント状態("売りウォッチ", "有効")
  py売りイベント再開 = ""
  Exit Function
Failed:
  py売りイベント再開 = 失敗("py売りイベント再開")
End Function

' The change event of both watch sheets: stamps D2 with the time of the
' user's last edit of the list, unless a refresh has stopped events.
Sub ウォッチ変更時(oChanged As Object)
  On Error GoTo Done
  Dim oSheet As Object
  oSheet = oChanged.getSpreadsheet()
  If oSheet.getCellRangeByName("B2").getString() = "停止中" Then Exit Sub
  ' Edits of the header rows do not count, this stamp among them.
  If oChanged.getRangeAddress().StartRow < 先頭行 Then Exit Sub
  oSheet.getCellRangeByName("D2").setValue(Now())
Done:
End Sub

' ---- 個別株推移 ----

' Removes the history rows of the given date (a date serial), so that a second
' snapshot of one day replaces the first instead of adding to it.
Function py個別株(d) As String
  On Error GoTo Failed
  Dim oSheet As Object, oCell As Object, r As Long, last As Long, 日付 As Long
  oSheet = ThisComponent.Sheets.getByName("個別株推移")
  日付 = Int(CDbl(d))
  last = 1
  Do While oSheet.getCellByPosition(0, last).getType() <> com.sun.star.table.CellContentType.EMPTY
    last = last + 1
  Loop
  For r = last - 1 To 1 Step -1
    oCell = oSheet.getCellByPosition(0, r)
    If oCell.getType() = com.sun.star.table.CellContentType.VALUE Then
      If Int(oCell.getValue()) = 日付 Then oSheet.getRows().removeByIndex(r, 1)
    End If
  Next
  py個別株 = ""
  Exit Function
Failed:
  py個別株 = 失敗("py個別株")
End Function
