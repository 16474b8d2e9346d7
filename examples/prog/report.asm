; SPDX-License-Identifier: MIT
; report.asm - the second module of the example program: prints a number
; with a label, and counts what it printed.

        bits 16
        cpu 8086

        global  _report_length, _reports
        extern  _utoa, _cputs, _newline, _strlen

segment _TEXT public class=CODE

; _report_length: AX = the number to print after the label
_report_length:
        push    si
        push    ax
        mov     si, label
        call    _cputs
        pop     ax
        call    _utoa
        call    _cputs
        call    _strlen                 ; AX = digits printed
        add     [_reports], ax
        call    _newline
        pop     si
        ret

segment _DATA public class=DATA align=2

label:          db      'Command line length: ', 0

segment _BSS public class=BSS align=2

_reports:       resw    1

group DGROUP _DATA _BSS
