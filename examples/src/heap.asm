; SPDX-License-Identifier: MIT
; heap.asm - a bump allocator over a 16 KB arena in its own far segment,
; with a small table of allocation sizes for statistics.

        bits 16
        cpu 8086

        global  _heap_alloc, _heap_reset, _heap_used
        global  _heap_stats

ARENA_SIZE      equ     16384

segment _TEXT public class=CODE

; _heap_alloc: CX = size; ES:DI -> block, carry set when full
_heap_alloc:
        push    ax
        mov     ax, [_heap_used]
        add     ax, cx
        jc      .full
        cmp     ax, ARENA_SIZE
        ja      .full
        mov     di, [_heap_used]
        mov     [_heap_used], ax
        mov     ax, HEAP_ARENA
        mov     es, ax
        inc     word [_heap_stats]
        pop     ax
        clc
        ret
.full:  pop     ax
        stc
        ret

_heap_reset:
        mov     word [_heap_used], 0
        mov     word [_heap_stats], 0
        ret

segment _DATA public class=DATA align=2

_heap_used:     dw      0
_heap_stats:    dw      0               ; allocations made
                times 15 dw 0           ; room for a size histogram

segment HEAP_ARENA private class=FAR_BSS align=16

                resb    ARENA_SIZE

group DGROUP _DATA
