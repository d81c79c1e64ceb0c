#include "StackProbe.h"

namespace zelnor {

namespace {

// ProbeCall(entry, arguments, count, result) pushes arguments[count - 1]
// down to arguments[0], notes the stack pointer, calls entry, stores EAX in
// *result and returns how far the stack pointer moved up across the call. It
// keeps the registers the caller owns and puts its own stack back from the
// frame pointer, so a callee that removes the wrong amount cannot harm it.
extern "C" __attribute__((naked)) uint32_t ProbeCall(const void*, const uint32_t*, uint32_t, uint32_t*) {
  asm(R"(
    pushl %ebp
    movl %esp, %ebp
    pushl %ebx
    pushl %esi
    pushl %edi
    movl 16(%ebp), %ecx
    movl 12(%ebp), %esi
  1:
    testl %ecx, %ecx
    jz 2f
    pushl -4(%esi,%ecx,4)
    decl %ecx
    jmp 1b
  2:
    movl %esp, %edi
    calll *8(%ebp)
    movl 20(%ebp), %ecx
    movl %eax, (%ecx)
    movl %esp, %eax
    subl %edi, %eax
    leal -12(%ebp), %esp
    popl %edi
    popl %esi
    popl %ebx
    popl %ebp
    retl
  )");
}

}  // namespace

TProbedCall CallProbingStack(const void* entry, const std::vector<uint32_t>& arguments) {
  TProbedCall probed{};
  probed.PoppedBytes =
      ProbeCall(entry, arguments.data(), static_cast<uint32_t>(arguments.size()), &probed.Result);
  return probed;
}

}  // namespace zelnor
