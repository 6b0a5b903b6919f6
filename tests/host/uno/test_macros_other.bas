Option Explicit

' In a library and module of their own: macros are found by name in any of them.

Sub MarkFromOtherLibrary()
  ThisComponent.Sheets.getByName("取引履歴").getCellRangeByName("Z3").setString("other")
End Sub
