/* The native half of the guarded call (x64 Windows calling convention).

   uint32_t tarvokGuardInvoke(const void* fn, const uintptr_t* words, GuardJumpPoint* jp)

   Saves the caller's nonvolatile state into *jp (rbx, rbp, rsi, rdi, r12-r15, the stack
   pointer at entry, MXCSR, the x87 control word, xmm6-xmm15), then calls fn with words[0..6]
   as its seven arguments and returns its eax.

   After a fault the vectored handler loads that state back into the faulting context and
   points it at tarvokGuardFaultReturn with the stack pointer at our return address: the
   trampoline then returns 0xDEAD0001 to our caller exactly as a normal return would.

   The offsets below must match GuardJumpPoint in seh_guard_windows.cpp. */

    .intel_syntax noprefix
    .text

    .globl tarvokGuardInvoke
    .def tarvokGuardInvoke; .scl 2; .type 32; .endef
    .seh_proc tarvokGuardInvoke
tarvokGuardInvoke:
    /* 32 bytes home area + 3 stack arguments, keeping rsp 16-aligned at the call */
    sub rsp, 72
    .seh_stackalloc 72
    .seh_endprologue
    mov [r8+0x00], rbx
    mov [r8+0x08], rbp
    mov [r8+0x10], rsi
    mov [r8+0x18], rdi
    mov [r8+0x20], r12
    mov [r8+0x28], r13
    mov [r8+0x30], r14
    mov [r8+0x38], r15
    lea rax, [rsp+72]
    mov [r8+0x40], rax
    stmxcsr [r8+0x48]
    fnstcw [r8+0x4C]
    movdqu [r8+0x50], xmm6
    movdqu [r8+0x60], xmm7
    movdqu [r8+0x70], xmm8
    movdqu [r8+0x80], xmm9
    movdqu [r8+0x90], xmm10
    movdqu [r8+0xA0], xmm11
    movdqu [r8+0xB0], xmm12
    movdqu [r8+0xC0], xmm13
    movdqu [r8+0xD0], xmm14
    movdqu [r8+0xE0], xmm15

    mov rax, rcx
    mov r10, rdx
    mov r11, [r10+32]
    mov [rsp+32], r11
    mov r11, [r10+40]
    mov [rsp+40], r11
    mov r11, [r10+48]
    mov [rsp+48], r11
    mov rcx, [r10]
    mov rdx, [r10+8]
    mov r8, [r10+16]
    mov r9, [r10+24]
    call rax
    nop                 /* keeps the return address out of the epilogue for unwinders */
    add rsp, 72
    ret
    .seh_endproc

    /* Reached only through a rewritten context: rsp points at tarvokGuardInvoke's return
       address and the nonvolatile registers hold the values saved at its entry. A leaf
       without stack changes, so it needs no unwind data. */
    .globl tarvokGuardFaultReturn
    .def tarvokGuardFaultReturn; .scl 2; .type 32; .endef
tarvokGuardFaultReturn:
    mov eax, 0xDEAD0001
    ret
