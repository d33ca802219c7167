# orvell_one_shot_program(target): a program that the host starts many times a
# second. Its C++ runtime is linked in statically and nothing of the static
# libraries is exported, so a start loads no shared library beyond the C
# library and the framework library loaded later keeps its own runtime.
function(orvell_one_shot_program target)
  if(NOT APPLE)
    target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc -Wl,--exclude-libs,ALL)
  endif()
endfunction()
