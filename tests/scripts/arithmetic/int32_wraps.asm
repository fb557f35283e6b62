; The largest 32-bit integer plus one wraps to the smallest.
; expect: -2147483648
        push.i 2147483647
        pushi 1
        add.i.i
        conv.i.v
        ret.v
