# Floating-point flags for every source that computes a result. Outputs are
# defined bit for bit, so nothing may contract a product into a fused
# multiply-add, reassociate a sum, or compute in x87 extended precision.
function(tovrel_strict_fp target)
  if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    target_compile_options(${target} PRIVATE -ffp-contract=off -fno-fast-math -fno-math-errno)
    if(CMAKE_SIZEOF_VOID_P EQUAL 4 AND CMAKE_SYSTEM_PROCESSOR MATCHES "^(i.86|x86|X86|AMD64|x86_64)$")
      target_compile_options(${target} PRIVATE -msse2 -mfpmath=sse)
    endif()
  elseif(MSVC)
    target_compile_options(${target} PRIVATE /fp:precise)
  endif()
endfunction()

function(tovrel_apply_sanitizers)
  if(TOVREL_SANITIZE)
    add_compile_options(-fsanitize=${TOVREL_SANITIZE} -fno-omit-frame-pointer)
    if(TOVREL_SANITIZE MATCHES "undefined")
      add_compile_options(-fno-sanitize-recover=all)
    endif()
    add_link_options(-fsanitize=${TOVREL_SANITIZE})
  endif()
endfunction()
