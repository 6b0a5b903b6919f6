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

' Holds the office for about three seconds.
Sub py待つ()
  Wait 3000
End Sub

' Renames the position history sheet, as a workbook's macro may.
Sub py名前を変える()
  ThisComponent.Sheets.getByName("個別株推移").setName("改名済み")
End Sub
