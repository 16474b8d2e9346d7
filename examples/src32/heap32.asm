; SPDX-License-Identifier: MIT
; heap32.asm - a bump allocator over a 256 KB arena: a segment larger than
; 64 KB, which NASM describes with the 32-bit form of SEGDEF.

        bits 32

        global  _malloc, _heap_reset, _heap_used

ARENA_SIZE      equ     262144

segment _TEXT public class=CODE use32 align=16

; void *malloc(size_t size): 16-byte blocks; 0 when the arena is full
_malloc:
        mov     eax, [esp + 4]
        add     eax, 15
        and     eax, -16
        mov     edx, [_heap_used]
        add     eax, edx
        jc      .full
        cmp     eax, ARENA_SIZE
        ja      .full
        mov     [_heap_used], eax
        lea     eax, [arena + edx]
        ret
.full:  xor     eax, eax
        ret

; void heap_reset(void)
_heap_reset:
        mov     dword [_heap_used], 0
        ret

segment _DATA public class=DATA use32 align=4

_heap_used:     dd      0

segment HEAP_ARENA public class=BSS use32 align=16

arena:          resb    ARENA_SIZE
