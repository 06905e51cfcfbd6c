# What every target of the tree compiles and links with: the program's
# libraries, the tests, the benchmark and the fuzz targets. A new target takes
# it by linking payroll_options:
#     target_link_libraries(<target> PRIVATE payroll_options)
# Included by the root project and by fuzz/, which builds the same libraries.
include_guard(GLOBAL)

# The tree's root, for lists that reach files outside their own folder; it
# holds whichever project includes this file.
get_filename_component(PAYROLL_ROOT "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)

option(PAYROLL_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
# On in scripts/test and CI, so a new warning fails there; off for anyone
# building the package with another compiler, whose new warnings must not
# stop the build.
option(PAYROLL_WERROR "Treat compiler warnings as errors" OFF)

add_library(payroll_options INTERFACE)
target_compile_options(payroll_options INTERFACE
    -Wall -Wextra -Wold-style-cast -Wnon-virtual-dtor -Woverloaded-virtual)
if(PAYROLL_WERROR)
    target_compile_options(payroll_options INTERFACE -Werror)
endif()
if(PAYROLL_SANITIZE)
    target_compile_options(payroll_options INTERFACE
        -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    target_link_options(payroll_options INTERFACE -fsanitize=address,undefined)
endif()

# Once all lists are read, stops the configuration if a target that compiles
# code does not link payroll_options: it would build without the warnings and
# sanitizers the rest of the tree is held to.
function(payroll_check_options dir)
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
        get_target_property(type ${target} TYPE)
        if(type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
            get_target_property(libs ${target} LINK_LIBRARIES)
            if(NOT "payroll_options" IN_LIST libs)
                message(FATAL_ERROR "Target ${target} (${dir}) does not link payroll_options: "
                                    "add target_link_libraries(${target} PRIVATE payroll_options)")
            endif()
        endif()
    endforeach()
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    foreach(subdir IN LISTS subdirs)
        payroll_check_options(${subdir})
    endforeach()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL payroll_check_options ${CMAKE_SOURCE_DIR})
