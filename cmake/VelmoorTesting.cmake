# velmoor_add_test(<name> SOURCES ... LIBS ... [TSAN] [QT])
# One GoogleTest program, its cases registered with ctest one by one.
# TSAN: the suite is threaded and also runs in the ThreadSanitizer build.
# QT: the suite needs a Qt platform; it runs offscreen.
function(velmoor_add_test name)
    cmake_parse_arguments(T "TSAN;QT" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${T_SOURCES})
    target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
    set(labels unit)
    if(T_TSAN)
        list(APPEND labels tsan)
    endif()
    set(env "")
    if(T_QT)
        set(env "QT_QPA_PLATFORM=offscreen")
    endif()
    gtest_discover_tests(${name}
        DISCOVERY_MODE PRE_TEST
        PROPERTIES LABELS "${labels}" ENVIRONMENT "${env}" TIMEOUT 300)
endfunction()
