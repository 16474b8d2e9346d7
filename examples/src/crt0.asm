; SPDX-License-Identifier: MIT
; crt0.asm - start-up code for small-model programs linked with demo.lib:
; sets up DS and SS:SP on DGROUP, clears _BSS, calls _main and exits with
; its return value.  The program itself supplies _main.

        bits 16
        cpu 8086

        global  _exit, __psp, __argc_seg
        extern  _main

segment _TEXT public class=CODE align=16

..start:
        mov     ax, DGROUP
        mov     ds, ax
        mov     [__psp], es             ; DOS hands over the PSP in ES
        mov     ss, ax
        mov     sp, stack_top

        ; clear _BSS
        mov     es, ax
        mov     di, bss_start
        mov     cx, bss_end
        sub     cx, di
        xor     al, al
        cld
        rep     stosb

        call    _main

_exit:                                  ; AL = exit code
        mov     ah, 4Ch
        int     21h

segment _DATA public class=DATA align=2

__psp:          dw      0
__argc_seg:     dw      0
copyright:      db      'demo.lib start-up', 0

segment _BSS public class=BSS align=2

bss_start:
                resb    16
bss_end:

segment STACK stack class=STACK align=16

                resb    2048
stack_top:

group DGROUP _DATA _BSS STACK
