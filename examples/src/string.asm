; SPDX-License-Identifier: MIT
; string.asm - zero-terminated string routines: length, copy, compare,
; and a case-folding compare through a translation table.

        bits 16
        cpu 8086

        global  _strlen, _strcpy, _strcmp, _stricmp

segment _TEXT public class=CODE

; _strlen: DS:SI -> string; CX = length
_strlen:
        push    si
        xor     cx, cx
.next:  lodsb
        or      al, al
        jz      .done
        inc     cx
        jmp     .next
.done:  pop     si
        ret

; _strcpy: DS:SI -> source, ES:DI -> destination
_strcpy:
        push    si
        push    di
.next:  lodsb
        stosb
        or      al, al
        jnz     .next
        pop     di
        pop     si
        ret

; _strcmp: DS:SI, ES:DI; AX < 0, 0 or > 0
_strcmp:
        push    si
        push    di
.next:  lodsb
        mov     ah, [es:di]
        inc     di
        cmp     al, ah
        jne     .diff
        or      al, al
        jnz     .next
        xor     ax, ax
        jmp     .done
.diff:  sub     al, ah
        cbw
.done:  pop     di
        pop     si
        ret

; _stricmp: as _strcmp, letters folded to upper case
_stricmp:
        push    bx
        push    si
        push    di
        mov     bx, fold_table
.next:  lodsb
        xlatb
        mov     ah, al
        mov     al, [es:di]
        inc     di
        xlatb
        cmp     ah, al
        jne     .diff
        or      al, al
        jnz     .next
        xor     ax, ax
        jmp     .done
.diff:  mov     al, ah
        sub     al, [es:di-1]
        cbw
.done:  pop     di
        pop     si
        pop     bx
        ret

segment CONST public class=CONST align=2

fold_table:
%assign c 0
%rep 256
  %if c >= 'a' && c <= 'z'
        db      c - 20h
  %else
        db      c
  %endif
  %assign c c + 1
%endrep

group DGROUP CONST
