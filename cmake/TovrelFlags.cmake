# Compiler flags of the library, in one place: the floating-point flags of
# every source that computes a result, the instruction sets that kernels are
# built for, and what every build of the library's sources gets.
include(CheckCXXSourceCompiles)

# The kernels are written over GCC's vector extensions and rely on its
# floating-point flags; other compilers are refused rather than half served.
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  message(FATAL_ERROR "tovrel needs GCC or Clang (found ${CMAKE_CXX_COMPILER_ID})")
endif()

# The processor family of the target: x86_64, i686 or other.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64|i.86|x86|X86)$")
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(TOVREL_ARCH x86_64)
  else()
    set(TOVREL_ARCH i686)
  endif()
else()
  set(TOVREL_ARCH other)
endif()

# Floating-point flags for every source that computes a result. Outputs are
# defined bit for bit, so nothing may contract a product into a fused
# multiply-add, reassociate a sum, or compute in x87 extended precision.
function(tovrel_strict_fp target)
  target_compile_options(${target} PRIVATE -ffp-contract=off -fno-fast-math -fno-math-errno)
  if(TOVREL_ARCH STREQUAL "i686")
    target_compile_options(${target} PRIVATE -msse2 -mfpmath=sse)
  endif()
endfunction()

# The instruction sets that have kernels of their own besides the generic
# ones (which every target builds). For each: the compiler flags of its
# sources (FLAGS, and FLAGS_<family> added on one processor family), the
# processor families it is built for, and a program that the compiler must
# accept with those flags. A set is built when the target
# belongs to one of its families and the probe compiles; the choice between
# the variants is made at run time (src/dispatch).
set(TOVREL_ISAS avx2)
set(TOVREL_ISA_avx2_FLAGS -mavx2)
# 32-bit Windows promises only a 4-byte aligned stack, and a function that
# spills a YMM register needs 32 bytes: -mstackrealign makes every function
# of these sources realign its own frame when it needs to (MinGW-w64's GCC
# does so by default; the flag keeps it so). tests/windows/check-stack.sh
# checks the code. -fno-predictive-commoning: see src/ssa/ssa_avx2.cpp.
set(TOVREL_ISA_avx2_FLAGS_i686 -mstackrealign -fno-predictive-commoning)
set(TOVREL_ISA_avx2_ARCHS x86_64 i686)
set(TOVREL_ISA_avx2_PROBE [=[
#ifndef __AVX2__
#error no AVX2
#endif
typedef double v4 __attribute__((vector_size(32)));
int main() {
  volatile double x = 1.5;
  v4 a = v4{} + x;
  a = a * a - a;
  return a[3] == 0.75 ? 0 : 1;
}
]=])

set(TOVREL_KERNEL_ISAS "")
foreach(isa IN LISTS TOVREL_ISAS)
  if(TOVREL_ARCH IN_LIST TOVREL_ISA_${isa}_ARCHS)
    set(TOVREL_ISA_${isa}_OPTIONS ${TOVREL_ISA_${isa}_FLAGS} ${TOVREL_ISA_${isa}_FLAGS_${TOVREL_ARCH}})
    list(JOIN TOVREL_ISA_${isa}_OPTIONS " " CMAKE_REQUIRED_FLAGS)
    check_cxx_source_compiles("${TOVREL_ISA_${isa}_PROBE}" TOVREL_COMPILER_HAS_${isa})
    unset(CMAKE_REQUIRED_FLAGS)
    if(TOVREL_COMPILER_HAS_${isa})
      list(APPEND TOVREL_KERNEL_ISAS ${isa})
    endif()
  endif()
endforeach()
message(STATUS "tovrel kernels: generic ${TOVREL_KERNEL_ISAS} (${TOVREL_ARCH})")

# The kernel sources of the wider instruction sets, each compiled with its
# flags (source properties: call this from the directory that builds them).
function(tovrel_kernel_sources out)
  set(sources "")
  foreach(isa IN LISTS TOVREL_KERNEL_ISAS)
    set(files eigen/elim_${isa}.cpp ssa/ssa_${isa}.cpp)
    set_source_files_properties(${files} PROPERTIES COMPILE_OPTIONS "${TOVREL_ISA_${isa}_OPTIONS}")
    list(APPEND sources ${files})
  endforeach()
  set(${out} ${sources} PARENT_SCOPE)
endfunction()

# What every build of the library's sources gets: the floating-point flags,
# the warnings, and the definitions that say which variants are compiled in.
function(tovrel_library_build target)
  tovrel_strict_fp(${target})
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  set(defs TOVREL_BUILDING)
  foreach(isa IN LISTS TOVREL_KERNEL_ISAS)
    string(TOUPPER ${isa} ISA)
    list(APPEND defs TOVREL_HAVE_${ISA})
  endforeach()
  target_compile_definitions(${target} PRIVATE ${defs})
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
