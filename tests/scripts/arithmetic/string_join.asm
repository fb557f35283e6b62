; Adding two strings joins them.
; expect: abcd
        push.s "ab"
        conv.s.v
        push.s "cd"
        add.s.v
        ret.v
