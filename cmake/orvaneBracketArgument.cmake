# _orvane_bracket(<value> <output>): <output> = the value as a CMake bracket argument that no
# content can end early, for the files orvane_discover_tests writes. Shared by the module and
# the discovery script it runs, which cannot see each other's functions.
include_guard(GLOBAL)

function(_orvane_bracket AValue AOutput)
  set(equals "=")
  while(TRUE)
    # The closing "]==]" must not occur in the value, nor begin inside it at its very end.
    string(FIND "${AValue}]" "]${equals}]" found)
    if(found EQUAL -1)
      break()
    endif()
    string(APPEND equals "=")
  endwhile()
  set(${AOutput} "[${equals}[${AValue}]${equals}]" PARENT_SCOPE)
endfunction()
