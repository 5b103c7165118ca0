include_guard(GLOBAL)

# kw_optimize_for_size(<targets...>)
# Code that runs when the user clicks (dialogs, player commands, the hosts' entries), not
# for each report: compiled for size (-Os) in the optimised builds. The reading path
# (rtl, engine, hid, iocore) keeps -O2: -Os there costs about a quarter more
# instructions per report (tools/report-cost.sh).
#
# kw_optimize_for_size(SOURCES <files...>): the same for single files of a library whose
# other files serve the reading path.
function(kw_optimize_for_size)
    cmake_parse_arguments(PARSE_ARGV 0 arg "" "" "SOURCES")
    set(os "$<$<AND:$<NOT:$<CONFIG:Debug>>,$<COMPILE_LANGUAGE:CXX>>:-Os>")
    foreach(target IN LISTS arg_UNPARSED_ARGUMENTS)
        target_compile_options(${target} PRIVATE "${os}")
    endforeach()
    if(arg_SOURCES)
        set_property(SOURCE ${arg_SOURCES} APPEND PROPERTY COMPILE_OPTIONS "${os}")
    endif()
endfunction()

