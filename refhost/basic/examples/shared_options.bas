' One options object for two RegEx objects. Assigning it copies its settings into each RegEx's
' own options object, so later changes to it, or to one RegEx's options, reach no other RegEx.
Dim opts As New RegExOptions
opts.CaseSensitive = True
opts.ReplaceAllMatches = True
Dim words As New RegEx
words.SearchPattern = "cat"
words.ReplacementPattern = "dog"
words.Options = opts
Dim digits As New RegEx
digits.SearchPattern = "\d"
digits.ReplacementPattern = "#"
digits.Options = opts
Print words.Replace("Cat cat CAT")
Print digits.Replace("a1b2")
opts.CaseSensitive = False
Print words.Replace("Cat cat CAT")
words.Options.CaseSensitive = False
Print words.Replace("Cat cat CAT")
Print words.Options.CaseSensitive
Print digits.Options.CaseSensitive
Print words.Options = opts
Print words.Options = words.Options

' Out-of-range line-end types are stored as 0; the other settings keep their defaults.
opts.LineEndType = 7
Print opts.LineEndType
Print opts.Greedy And opts.MatchEmpty And Not opts.DotMatchAll
