# Writes a C++ source that places a large file in the program image by the assembler's .incbin
# (a byte array in C++ would take minutes to compile) and defines
# `std::span<const unsigned char> FUNCTION()` in NAMESPACE over its bytes.
# embed_binary(<output source> <file> <namespace> <function> <header to include> <digest>)
function(embed_binary output file namespace function header digest)
  string(MAKE_C_IDENTIFIER "${namespace}_${function}" symbol)
  file(WRITE "${output}.tmp"
"// Generated at configure time; the digest names the embedded file's contents.
#include \"${header}\"

__asm__(
    \".section .rodata.${symbol},\\\"a\\\",@progbits\\n\"
    \".balign 16\\n\"
    \".hidden ${symbol}_begin\\n\"
    \".hidden ${symbol}_end\\n\"
    \"${symbol}_begin:\\n\"
    \".incbin \\\"${file}\\\"\\n\"
    \"${symbol}_end:\\n\"
    \".previous\\n\"
    \"# sha256 ${digest}\\n\");

extern \"C\" const unsigned char ${symbol}_begin[];
extern \"C\" const unsigned char ${symbol}_end[];

namespace ${namespace} {

std::span<const unsigned char> ${function}() noexcept {
  return {${symbol}_begin, static_cast<std::size_t>(${symbol}_end - ${symbol}_begin)};
}

}  // namespace ${namespace}
")
  file(COPY_FILE "${output}.tmp" "${output}" ONLY_IF_DIFFERENT)
  file(REMOVE "${output}.tmp")
endfunction()
