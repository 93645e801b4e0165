# Runs at install time, when the prefix is known for sure: a package built for /usr gets
# Debian's unit folder and /etc, any other prefix keeps everything beneath it. The units
# name the programs by their installed paths.
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
    set(unit_dir /lib/systemd/system)
    set(HOLLOWMERE_CONFIG_DIR /etc/hollowmere)
else()
    set(unit_dir ${CMAKE_INSTALL_PREFIX}/lib/systemd/system)
    set(HOLLOWMERE_CONFIG_DIR ${CMAKE_INSTALL_PREFIX}/etc/hollowmere)
endif()
set(HOLLOWMERE_BIN_DIR ${CMAKE_INSTALL_PREFIX}/${bin_dir})

set(staging ${binary_dir}/systemd)
file(REMOVE_RECURSE ${staging})
foreach(unit hollowmere-service.service hollowmere-index.service hollowmere-index-watch.service)
    configure_file(${source_dir}/systemd/${unit}.in ${staging}/${unit} @ONLY)
endforeach()
configure_file(${source_dir}/systemd/hollowmere-index.timer ${staging}/hollowmere-index.timer COPYONLY)
file(INSTALL DESTINATION ${unit_dir} TYPE FILE
     FILES ${staging}/hollowmere-service.service ${staging}/hollowmere-index.service
           ${staging}/hollowmere-index-watch.service
           ${staging}/hollowmere-index.timer)

# The settings file; an operator's edited copy is never replaced.
configure_file(${source_dir}/service.conf.in ${staging}/service.conf @ONLY)
if(EXISTS "$ENV{DESTDIR}${HOLLOWMERE_CONFIG_DIR}/service.conf")
    message(STATUS "Kept: $ENV{DESTDIR}${HOLLOWMERE_CONFIG_DIR}/service.conf")
else()
    file(INSTALL DESTINATION ${HOLLOWMERE_CONFIG_DIR} TYPE FILE FILES ${staging}/service.conf)
endif()
