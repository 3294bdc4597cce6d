' Errors reach the program as exceptions. Catch takes them by class, superclasses included, and
' e.Message is the compiler's message.
Dim re As New RegEx
re.SearchPattern = "(a|b"
Try
  Dim m As RegExMatch = re.Search("abc")
  Print "not reached"
Catch e As RegExSearchPatternException
  Print "pattern error: " + e.Message
End Try

re.SearchPattern = "a)"
Try
  Print re.Replace("a)")
Catch e As OutOfBoundsException
  Print "not this one"
Catch e As RegExException
  Print "a RegExException too: " + e.Message
End Try

Try
  re.SearchPattern = "x{2,1}"
  Print re.Search("xx") = Nil
Catch e As RuntimeException
  Print "and a RuntimeException: " + e.Message
End Try

' A group number out of range, and a member of a Nil object.
re.SearchPattern = "(b)"
Dim found As RegExMatch = re.Search("abc")
Print found.SubExpressionString(1)
Try
  Print found.SubExpressionString(2)
Catch e As OutOfBoundsException
  Print "no group 2" + e.Message
End Try
found = re.Search()
Try
  Print found.SubExpressionCount
Catch e As NilObjectException
  Print "no match left"
End Try
