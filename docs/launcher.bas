Option Compatible
Option Explicit

' Starting marrowfen from the workbook (LibreOffice on Linux), as the Excel
' workbooks' button does: bind a push button or a menu entry to
' marrowfenでこのシートを更新 (refreshes the active sheet) or
' marrowfenですべて更新 (all four quote sheets). See docs/launcher.md.
'
' marrowfen is looked for on the office's PATH (the package installs it as
' /usr/bin/marrowfen), then at this place; edit it to where yours is. A leading
' "~/" stands for your home folder.
Private Const marrowfenの予備の場所 = "~/marrowfen/build/marrowfen"

Private Const 題名 = "marrowfen"

Sub marrowfenでこのシートを更新()
  marrowfenを起動(ThisComponent.CurrentController.ActiveSheet.Name)
End Sub

Sub marrowfenですべて更新()
  marrowfenを起動("all")
End Sub

' Starts marrowfen with MY_NAME set to 名前 and returns at once: the office
' must stay free to answer marrowfen while it works on the workbook.
'
' The name goes to the program as data. Shell starts a program directly, with
' no shell in between, after splitting its parameter into arguments at spaces
' and tabs; text between a pair of " or ' stays one argument. So the name and
' the program's place are each put between the kind of quote they do not
' contain, and a text that holds both kinds is refused.
'
' プログラム, when given, is used instead of looking for marrowfen.
Sub marrowfenを起動(名前 As String, Optional プログラム)
  Dim program As String, setting As String, place As String
  If IsMissing(プログラム) Then program = marrowfenの場所() Else program = プログラム
  If program = "" Then
    MsgBox "marrowfen が見つかりません。インストールするか、このマクロの先頭の" & _
      " marrowfenの予備の場所 に marrowfen の場所を書いてください。", 16, 題名
    Exit Sub
  End If
  setting = 引用("MY_NAME=" & 名前)
  If setting = "" Then
    MsgBox "シート名「" & 名前 & "」には ' と "" の両方が含まれているため、" & _
      "marrowfen に渡せません。どちらかを取り除いてください。", 48, 題名
    Exit Sub
  End If
  ' env would take a place with "=" in it for a setting.
  place = 引用(program)
  If place = "" Or InStr(program, "=") > 0 Then
    MsgBox "marrowfen の場所「" & program & "」には ' と "" の両方か = が含まれているため、" & _
      "起動できません。", 48, 題名
    Exit Sub
  End If
  On Error GoTo Failed
  ' env sets MY_NAME and starts marrowfen: Basic cannot set a variable for
  ' the programs it starts.
  Shell("/usr/bin/env", 1, setting & " " & place, False)
  Exit Sub
Failed:
  MsgBox "marrowfen を起動できませんでした（" & program & "）: " & Error$, 16, 題名
End Sub

' text between the quotes it does not contain; empty when it holds both kinds.
Private Function 引用(text As String) As String
  If InStr(text, """") = 0 Then
    引用 = """" & text & """"
  ElseIf InStr(text, "'") = 0 Then
    引用 = "'" & text & "'"
  Else
    引用 = ""
  End If
End Function

' The first "marrowfen" in a folder of PATH (only absolute folders: a relative
' one would be taken from wherever the office happened to start), else the
' place above when it exists; empty when there is none.
Private Function marrowfenの場所() As String
  Dim folders, folder, fallback As String
  folders = Split(Environ("PATH"), ":")
  For Each folder In folders
    If Left(folder, 1) = "/" Then
      If FileExists(folder & "/marrowfen") Then
        marrowfenの場所 = folder & "/marrowfen"
        Exit Function
      End If
    End If
  Next
  fallback = marrowfenの予備の場所
  If Left(fallback, 2) = "~/" Then fallback = Environ("HOME") & Mid(fallback, 2)
  If FileExists(fallback) Then marrowfenの場所 = fallback
End Function
