// SPDX-License-Identifier: MIT
// The x86 disassembler: Zydis 4 underneath, and the formatter hooks that put
// names in place of numbers.  The only file that includes Zydis; a build
// without it compiles the part at the end, which decodes nothing.
#include "views/x86.h"

#include <cstring>

// A number as MASM writes it: lower-case hexadecimal digits behind a 0 when
// the first is a letter, and an "h".
size_t x86_number(uint64_t value, char* text) {
  char digits[20];
  size_t n = 0;
  do {
    digits[n++] = "0123456789abcdef"[value & 15];
    value >>= 4;
  } while (value != 0);
  size_t length = 0;
  if (digits[n - 1] > '9') text[length++] = '0';
  while (n > 0) text[length++] = digits[--n];
  text[length++] = 'h';
  return length;
}

#if defined(OMFPEEK_HAVE_ZYDIS)
#include <Zydis/Zydis.h>

namespace {

// ---- run state: the decoders and the formatter, set up at the first use ----
bool ready = false;
ZydisDecoder decoder16;
ZydisDecoder decoder32;
ZydisFormatter formatter;
// The formatter's own functions that the hooks fall back on.
ZydisFormatterFunc base_format_imm;
ZydisFormatterFunc base_format_mem;
ZydisFormatterFunc base_format_ptr;
ZydisFormatterFunc base_print_segment;

// ---- the instruction decoded last ----
ZydisDecodedInstruction instruction;
ZydisDecodedOperand operands[ZYDIS_MAX_OPERAND_COUNT];
// The hook and the address of the x86_format call in progress.  (The MASM
// style of the library passes its functions a runtime address of 0.)
x86_name_hook name_hook = nullptr;
uint64_t format_address = 0;

// Appends a token of `type` with `length` characters of `text`.
ZyanStatus append_text(ZydisFormatterBuffer* buffer, ZyanU8 type, const char* text,
                       size_t length) {
  ZYAN_CHECK(ZydisFormatterBufferAppend(buffer, type));
  ZyanString* string;
  ZYAN_CHECK(ZydisFormatterBufferGetString(buffer, &string));
  ZyanStringView view;
  ZYAN_CHECK(ZyanStringViewInsideBufferEx(&view, text, length));
  return ZyanStringAppend(string, &view);
}


ZyanStatus append_hex(ZydisFormatterBuffer* buffer, ZyanU8 type, uint64_t value) {
  char text[24];
  return append_text(buffer, type, text, x86_number(value, text));
}

// The text the hook gives for a field, appended; false when it gave none.
bool append_name(ZydisFormatterBuffer* buffer, const x86_field& field, ZyanStatus& status) {
  if (name_hook == nullptr) return false;
  char text[X86_NAME_CAPACITY];
  const size_t length = name_hook(field, text, sizeof text);
  if (length == 0) return false;
  status = append_text(buffer, ZYDIS_TOKEN_SYMBOL, text, length);
  return true;
}

uint64_t address_mask() {
  return instruction.address_width == 16 ? 0xFFFF : 0xFFFFFFFF;
}

// The immediate bytes of an immediate operand: the first or the second
// immediate of the encoding, by the operand's place among those that have
// bytes.
bool immediate_bytes(const ZydisFormatterContext* context, uint8_t& offset, uint8_t& size) {
  unsigned which = 0;
  for (const ZydisDecodedOperand* o = context->operands; o < context->operand; o++) {
    if (o->type == ZYDIS_OPERAND_TYPE_IMMEDIATE && o->encoding != ZYDIS_OPERAND_ENCODING_NONE)
      which++;
  }
  if (context->operand->encoding == ZYDIS_OPERAND_ENCODING_NONE || which > 1) return false;
  const auto& raw = context->instruction->raw.imm[which];
  if (raw.size == 0) return false;
  offset = raw.offset;
  size = static_cast<uint8_t>(raw.size / 8);
  return true;
}

ZyanStatus format_imm(const ZydisFormatter* f, ZydisFormatterBuffer* buffer,
                      ZydisFormatterContext* context) {
  const ZydisDecodedOperand& operand = *context->operand;
  uint8_t offset;
  uint8_t size;
  if (immediate_bytes(context, offset, size)) {
    x86_field field{X86_IMMEDIATE, offset, size, 0};
    if (operand.imm.is_relative) {
      field.kind = X86_BRANCH;
      ZyanU64 target = 0;
      ZydisCalcAbsoluteAddress(context->instruction, &operand, format_address, &target);
      field.value = target;
    } else {
      field.value = operand.imm.value.u;
      if (size < 8) field.value &= (uint64_t{1} << (8 * size)) - 1;
    }
    ZyanStatus status;
    if (append_name(buffer, field, status)) return status;
  }
  return base_format_imm(f, buffer, context);
}

ZyanStatus format_ptr(const ZydisFormatter* f, ZydisFormatterBuffer* buffer,
                      ZydisFormatterContext* context) {
  const auto& raw = context->instruction->raw.imm;
  if (raw[0].size != 0) {
    const ZydisDecodedOperand& operand = *context->operand;
    x86_field field{X86_FAR_POINTER, raw[0].offset,
                    static_cast<uint8_t>((raw[0].size + raw[1].size) / 8),
                    (uint64_t{operand.ptr.segment} << 32) | operand.ptr.offset};
    ZyanStatus status;
    if (append_name(buffer, field, status)) return status;
  }
  return base_format_ptr(f, buffer, context);
}

// Registers and other fixed words go in as the formatter writes them.
ZyanStatus append_register(const ZydisFormatter* f, ZydisFormatterBuffer* buffer,
                           ZydisFormatterContext* context, ZydisRegister reg) {
  return f->func_print_register(f, buffer, context, reg);
}

// A memory operand whose displacement has a name: the size, the segment,
// then "[base+index*scale+NAME]" (or "ds:[NAME]" for a displacement alone).
ZyanStatus format_mem(const ZydisFormatter* f, ZydisFormatterBuffer* buffer,
                      ZydisFormatterContext* context) {
  const ZydisDecodedOperand& operand = *context->operand;
  const auto& disp = context->instruction->raw.disp;
  if (name_hook == nullptr || disp.size == 0 ||
      (operand.mem.type != ZYDIS_MEMOP_TYPE_MEM && operand.mem.type != ZYDIS_MEMOP_TYPE_AGEN)) {
    return base_format_mem(f, buffer, context);
  }
  const bool alone = operand.mem.base == ZYDIS_REGISTER_NONE &&
                     operand.mem.index == ZYDIS_REGISTER_NONE;
  x86_field field{alone ? X86_ADDRESS : X86_DISPLACEMENT, disp.offset,
                  static_cast<uint8_t>(disp.size / 8),
                  static_cast<uint64_t>(operand.mem.disp.value) & address_mask()};
  char name[X86_NAME_CAPACITY];
  const size_t length = name_hook(field, name, sizeof name);
  if (length == 0) return base_format_mem(f, buffer, context);
  if (operand.mem.type == ZYDIS_MEMOP_TYPE_MEM) ZYAN_CHECK(f->func_print_typecast(f, buffer, context));
  ZYAN_CHECK(f->func_print_segment(f, buffer, context));
  ZYAN_CHECK(append_text(buffer, ZYDIS_TOKEN_PARENTHESIS_OPEN, "[", 1));
  bool first = true;
  if (operand.mem.base != ZYDIS_REGISTER_NONE) {
    ZYAN_CHECK(append_register(f, buffer, context, operand.mem.base));
    first = false;
  }
  if (operand.mem.index != ZYDIS_REGISTER_NONE) {
    if (!first) ZYAN_CHECK(append_text(buffer, ZYDIS_TOKEN_DELIMITER, "+", 1));
    ZYAN_CHECK(append_register(f, buffer, context, operand.mem.index));
    if (operand.mem.scale > 1) {
      char scale[3] = {'*', static_cast<char>('0' + operand.mem.scale), 0};
      ZYAN_CHECK(append_text(buffer, ZYDIS_TOKEN_DELIMITER, scale, 2));
    }
    first = false;
  }
  if (!first) ZYAN_CHECK(append_text(buffer, ZYDIS_TOKEN_DELIMITER, "+", 1));
  ZYAN_CHECK(append_text(buffer, ZYDIS_TOKEN_SYMBOL, name, length));
  return append_text(buffer, ZYDIS_TOKEN_PARENTHESIS_CLOSE, "]", 1);
}

// A displacement alone is written with its segment, "ds:[1234h]", as MASM
// wants it; every other segment as the formatter decides.
ZyanStatus print_segment(const ZydisFormatter* f, ZydisFormatterBuffer* buffer,
                         ZydisFormatterContext* context) {
  const ZydisDecodedOperand& operand = *context->operand;
  if (operand.type == ZYDIS_OPERAND_TYPE_MEMORY && operand.mem.type == ZYDIS_MEMOP_TYPE_MEM &&
      operand.mem.base == ZYDIS_REGISTER_NONE &&
      operand.mem.index == ZYDIS_REGISTER_NONE && operand.mem.segment == ZYDIS_REGISTER_DS &&
      !(context->instruction->attributes & ZYDIS_ATTRIB_HAS_SEGMENT_DS)) {
    ZYAN_CHECK(append_register(f, buffer, context, ZYDIS_REGISTER_DS));
    return append_text(buffer, ZYDIS_TOKEN_DELIMITER, ":", 1);
  }
  return base_print_segment(f, buffer, context);
}

// Addresses as numbers: a branch's target offset in the segment, and a
// displacement alone as its offset.  (The MASM style of the library writes
// both relative to "$".)
ZyanStatus print_address(const ZydisFormatter*, ZydisFormatterBuffer* buffer,
                         ZydisFormatterContext* context) {
  const ZydisDecodedOperand& operand = *context->operand;
  uint64_t value = 0;
  if (operand.type == ZYDIS_OPERAND_TYPE_MEMORY) {
    value = static_cast<uint64_t>(operand.mem.disp.value) & address_mask();
  } else {
    ZyanU64 target = 0;
    ZYAN_CHECK(ZydisCalcAbsoluteAddress(context->instruction, &operand, format_address, &target));
    value = target;
  }
  return append_hex(buffer, ZYDIS_TOKEN_ADDRESS_ABS, value);
}

void hook(ZydisFormatterFunction which, const void* function, ZydisFormatterFunc* base) {
  const void* callback = function;
  ZydisFormatterSetHook(&formatter, which, &callback);
  if (base != nullptr) *base = reinterpret_cast<ZydisFormatterFunc>(const_cast<void*>(callback));
}

void set_up() {
  ZydisDecoderInit(&decoder16, ZYDIS_MACHINE_MODE_LEGACY_16, ZYDIS_STACK_WIDTH_16);
  ZydisDecoderInit(&decoder32, ZYDIS_MACHINE_MODE_LEGACY_32, ZYDIS_STACK_WIDTH_32);
  ZydisFormatterInit(&formatter, ZYDIS_FORMATTER_STYLE_INTEL_MASM);
  ZydisFormatterSetProperty(&formatter, ZYDIS_FORMATTER_PROP_HEX_UPPERCASE, ZYAN_FALSE);
  ZydisFormatterSetProperty(&formatter, ZYDIS_FORMATTER_PROP_FORCE_RELATIVE_BRANCHES, ZYAN_FALSE);
  ZydisFormatterSetProperty(&formatter, ZYDIS_FORMATTER_PROP_FORCE_RELATIVE_RIPREL, ZYAN_FALSE);
  // "[bx+si]", not "[bx+si*1]": 16-bit addressing has no scale at all.
  ZydisFormatterSetProperty(&formatter, ZYDIS_FORMATTER_PROP_FORCE_SCALE_ONE, ZYAN_FALSE);
  hook(ZYDIS_FORMATTER_FUNC_FORMAT_OPERAND_IMM, reinterpret_cast<const void*>(&format_imm),
       &base_format_imm);
  hook(ZYDIS_FORMATTER_FUNC_FORMAT_OPERAND_MEM, reinterpret_cast<const void*>(&format_mem),
       &base_format_mem);
  hook(ZYDIS_FORMATTER_FUNC_FORMAT_OPERAND_PTR, reinterpret_cast<const void*>(&format_ptr),
       &base_format_ptr);
  hook(ZYDIS_FORMATTER_FUNC_PRINT_SEGMENT, reinterpret_cast<const void*>(&print_segment),
       &base_print_segment);
  hook(ZYDIS_FORMATTER_FUNC_PRINT_ADDRESS_ABS, reinterpret_cast<const void*>(&print_address),
       nullptr);
  hook(ZYDIS_FORMATTER_FUNC_PRINT_ADDRESS_REL, reinterpret_cast<const void*>(&print_address),
       nullptr);
  ready = true;
}

}  // namespace

bool x86_available() { return true; }

unsigned x86_decode(const uint8_t* bytes, size_t count, bool wide) {
  if (!ready) set_up();
  const ZyanStatus status = ZydisDecoderDecodeFull(wide ? &decoder32 : &decoder16, bytes, count,
                                                   &instruction, operands);
  return ZYAN_SUCCESS(status) ? instruction.length : 0;
}

bool x86_branch_target(uint64_t address, uint64_t& target) {
  if (!(instruction.attributes & ZYDIS_ATTRIB_IS_RELATIVE)) return false;
  for (unsigned i = 0; i < instruction.operand_count_visible; i++) {
    const ZydisDecodedOperand& operand = operands[i];
    if (operand.type != ZYDIS_OPERAND_TYPE_IMMEDIATE || !operand.imm.is_relative) continue;
    ZyanU64 value = 0;
    if (!ZYAN_SUCCESS(ZydisCalcAbsoluteAddress(&instruction, &operand, address, &value)))
      return false;
    target = value;
    return true;
  }
  return false;
}

size_t x86_format(uint64_t address, char* text, x86_name_hook hook_fn) {
  name_hook = hook_fn;
  format_address = address;
  const ZyanStatus status = ZydisFormatterFormatInstruction(
      &formatter, &instruction, operands, instruction.operand_count_visible, text,
      X86_TEXT_CAPACITY, address, nullptr);
  name_hook = nullptr;
  if (!ZYAN_SUCCESS(status)) {
    text[0] = 0;
    return 0;
  }
  return strlen(text);
}

#else  // built without a disassembler


bool x86_available() { return false; }
unsigned x86_decode(const uint8_t*, size_t, bool) { return 0; }
bool x86_branch_target(uint64_t, uint64_t&) { return false; }
size_t x86_format(uint64_t, char* text, x86_name_hook) {
  text[0] = 0;
  return 0;
}

#endif
