Option Compatible
Option Explicit

' Macros of the host's integration tests. Each leaves a trace on the sheet
' "取引履歴" (column Z) so that a test can see that it ran.

Sub 印を付ける()
  ThisComponent.Sheets.getByName("取引履歴").getCellRangeByName("Z1").setString("済")
End Sub

Function py日付を書く(d) As String
  ThisComponent.Sheets.getByName("取引履歴").getCellRangeByName("Z2").setValue(d)
  py日付を書く = "完了"
End Function

Function 失敗する() As String
  On Error GoTo Failed
  Dim missing As Object
  missing = ThisComponent.Sheets.getByName("存在しないシート")
  失敗する = ""
  Exit Function
Failed:
  失敗する = "エラー: シートがありません"
End Function

' Runs until the test writes anything into Z8 of "取引履歴" (a minute at most).
Sub py待つ()
  Dim i As Long
  For i = 1 To 1200
    If ThisComponent.Sheets.getByName("取引履歴").getCellRangeByName("Z8").getString() <> "" Then Exit Sub
    Wait 50
  Next
End Sub

' Renames the position history sheet, as a workbook's macro may.
Sub py名前を変える()
  ThisComponent.Sheets.getByName("個別株推移").setName("改名済み")
End Sub

' Puts a note on D9 of "保有株管理", as a workbook's macro may.
Sub メモを付ける()
  Dim oSheet As Object
  oSheet = ThisComponent.Sheets.getByName("保有株管理")
  oSheet.getAnnotations().insertNew(oSheet.getCellRangeByName("D9").getCellAddress(), "マクロのメモ")
End Sub

' A sheet's change handler: appends the range it was told of to Z3 of
' "取引履歴", so that a test sees each call.
Sub 変更を記録(oChanged As Object)
  Dim oLog As Object
  oLog = ThisComponent.Sheets.getByName("取引履歴").getCellRangeByName("Z3")
  oLog.setString(oLog.getString() & oChanged.AbsoluteName & ";")
End Sub

' A listener that a macro puts on the sheet (a modify listener, as a
' workbook's Basic may register when it opens): counts its calls in Z4 of
' "取引履歴".
Private 変更の聞き手 As Object

Sub 変更を聞く()
  変更の聞き手 = CreateUnoListener("Heard_", "com.sun.star.util.XModifyListener")
  ThisComponent.Sheets.getByName("保有株管理").addModifyListener(変更の聞き手)
End Sub

Sub Heard_modified(oEvent)
  Dim oLog As Object
  oLog = ThisComponent.Sheets.getByName("取引履歴").getCellRangeByName("Z4")
  oLog.setValue(oLog.getValue() + 1)
End Sub

Sub Heard_disposing(oEvent)
End Sub
