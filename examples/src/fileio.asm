; SPDX-License-Identifier: MIT
; fileio.asm - handle-based file access through DOS, with a 512-byte
; transfer buffer and the text of the common DOS error codes.

        bits 16
        cpu 8086

        global  _fopen_read, _fread_block, _fclose, _ferror_text
        global  _io_buffer, _last_dos_error

segment _TEXT public class=CODE

; _fopen_read: DS:DX -> path; AX = handle, carry on error
_fopen_read:
        mov     ax, 3D00h
        int     21h
        jnc     .ok
        mov     [_last_dos_error], ax
.ok:    ret

; _fread_block: BX = handle; reads up to 512 bytes into _io_buffer, AX = count
_fread_block:
        push    cx
        push    dx
        mov     ah, 3Fh
        mov     cx, 512
        mov     dx, _io_buffer
        int     21h
        jnc     .ok
        mov     [_last_dos_error], ax
        xor     ax, ax
.ok:    pop     dx
        pop     cx
        ret

; _fclose: BX = handle
_fclose:
        mov     ah, 3Eh
        int     21h
        ret

; _ferror_text: AX = DOS error code; DS:SI -> its text
_ferror_text:
        push    bx
        cmp     ax, 6
        jbe     .known
        xor     ax, ax
.known: mov     bx, ax
        shl     bx, 1
        mov     si, [error_table + bx]
        pop     bx
        ret

segment _DATA public class=DATA align=2

_last_dos_error: dw     0

error_table:    dw      e0, e1, e2, e3, e4, e5, e6
e0:             db      'Unknown error', 0
e1:             db      'Invalid function', 0
e2:             db      'File not found', 0
e3:             db      'Path not found', 0
e4:             db      'Too many open files', 0
e5:             db      'Access denied', 0
e6:             db      'Invalid handle', 0

segment _BSS public class=BSS align=2

_io_buffer:     resb    512

group DGROUP _DATA _BSS
