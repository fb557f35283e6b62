; An integer division by zero is a runtime error.
; error: DoDiv :: Divide by zero
        pushi 1
        pushi 0
        div.i.i
        popnull.i
        exit
