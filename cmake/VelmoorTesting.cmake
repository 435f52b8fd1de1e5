# velmoor_add_test(<name> SOURCES ... LIBS ... [TSAN] [QT])
# One GoogleTest program, its cases registered with ctest one by one.
# TSAN: the suite is threaded and also runs in the ThreadSanitizer build (label "tsan").
# QT: the suite needs a Qt platform; it runs offscreen.
function(velmoor_add_test name)
    cmake_parse_arguments(T "TSAN;QT" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${T_SOURCES})
    target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
    # One label each: a list value would be split apart by gtest_discover_tests.
    if(T_TSAN)
        set(properties LABELS tsan)
    else()
        set(properties LABELS unit)
    endif()
    if(T_QT)
        list(APPEND properties ENVIRONMENT QT_QPA_PLATFORM=offscreen)
    endif()
    gtest_discover_tests(${name}
        DISCOVERY_MODE PRE_TEST
        PROPERTIES ${properties} TIMEOUT 300)
endfunction()
