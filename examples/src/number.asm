; SPDX-License-Identifier: MIT
; number.asm - number conversions: unsigned to decimal and hexadecimal
; text, and decimal text to unsigned.

        bits 16
        cpu 8086

        global  _utoa, _utohex, _atou
        global  _hex_digits

segment _TEXT public class=CODE

; _utoa: AX = value; DS:SI -> zero-terminated decimal text (static buffer)
_utoa:
        push    ax
        push    bx
        push    dx
        mov     si, number_buffer + 6
        mov     byte [si], 0
        mov     bx, 10
.next:  xor     dx, dx
        div     bx
        add     dl, '0'
        dec     si
        mov     [si], dl
        or      ax, ax
        jnz     .next
        pop     dx
        pop     bx
        pop     ax
        ret

; _utohex: AX = value; DS:SI -> four hexadecimal digits
_utohex:
        push    ax
        push    bx
        push    cx
        push    di
        mov     di, number_buffer + 4
        mov     byte [di], 0
        mov     cx, 4
.next:  mov     bx, ax
        and     bx, 0Fh
        mov     bl, [_hex_digits + bx]
        dec     di
        mov     [di], bl
        shr     ax, 1
        shr     ax, 1
        shr     ax, 1
        shr     ax, 1
        loop    .next
        mov     si, di
        pop     di
        pop     cx
        pop     bx
        pop     ax
        ret

; _atou: DS:SI -> decimal text; AX = value
_atou:
        push    bx
        push    cx
        push    dx
        xor     ax, ax
        mov     bx, 10
.next:  mov     cl, [si]
        sub     cl, '0'
        cmp     cl, 9
        ja      .done
        mul     bx
        xor     ch, ch
        add     ax, cx
        inc     si
        jmp     .next
.done:  pop     dx
        pop     cx
        pop     bx
        ret

segment CONST public class=CONST align=2

_hex_digits:    db      '0123456789ABCDEF'

segment _BSS public class=BSS align=2

number_buffer:  resb    8

group DGROUP CONST _BSS
