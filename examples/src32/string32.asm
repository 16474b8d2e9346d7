; SPDX-License-Identifier: MIT
; string32.asm - C string and memory routines for 32-bit code (cdecl: the
; arguments on the stack, the result in EAX, EBX, ESI, EDI and EBP kept).

        bits 32

        global  _strlen, _strcpy, _memset, _memcpy

segment _TEXT public class=CODE use32 align=16

; size_t strlen(const char *s)
_strlen:
        push    edi
        mov     edi, [esp + 8]
        xor     eax, eax
        mov     ecx, -1
        cld
        repne   scasb
        mov     eax, -2
        sub     eax, ecx
        pop     edi
        ret

; char *strcpy(char *to, const char *from)
_strcpy:
        push    esi
        push    edi
        mov     edi, [esp + 12]
        mov     esi, [esp + 16]
        mov     eax, edi
.next:  lodsb
        stosb
        test    al, al
        jnz     .next
        pop     edi
        pop     esi
        ret

; void *memset(void *to, int value, size_t count)
_memset:
        push    edi
        mov     edi, [esp + 8]
        mov     eax, [esp + 12]
        mov     ecx, [esp + 16]
        mov     edx, edi
        cld
        rep     stosb
        mov     eax, edx
        pop     edi
        ret

; void *memcpy(void *to, const void *from, size_t count)
_memcpy:
        push    esi
        push    edi
        mov     edi, [esp + 12]
        mov     esi, [esp + 16]
        mov     ecx, [esp + 20]
        mov     eax, edi
        cld
        rep     movsb
        pop     edi
        pop     esi
        ret
