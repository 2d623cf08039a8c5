# cmake --install: the service and device libraries with their public headers and pkg-config files, the
# printer simulator and the RPC account tool, in the GNU directories under CMAKE_INSTALL_PREFIX.
include(GNUInstallDirs)

# libnorrat imports libbrisko's functions and the Posnet Combo functions from libposcmbth: installed
# side by side, it finds them there.
set_target_properties(norrat tendra PROPERTIES INSTALL_RPATH "$ORIGIN")
install(TARGETS norrat tendra brisko quorra junomat varnox LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
# The stand-in for the outside Posnet Combo library, which libnorrat imports by name.
install(TARGETS poscmbth LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
# The stand-in for the PayTel operator's coding library, which the services load by name.
install(TARGETS TQXPayTel LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
# The stand-in for the WinIo port library, which libquorra loads by name (beside itself first) for
# cash drawers wired to the PC's ports.
install(TARGETS winio LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(TARGETS devsim rpc_account RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES include/dl_abi.h include/fprn_records.h include/norrat.h include/tendra.h include/brisko.h
        include/quorra.h
        include/junomat.h
        include/varnox.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

# The pkg-config files name the prefix the install goes to (also one given to cmake --install --prefix),
# so they are written at install time.
foreach(pc norrat tendra brisko quorra junomat varnox)
  install(CODE "
    set(CMAKE_INSTALL_LIBDIR \"${CMAKE_INSTALL_LIBDIR}\")
    set(CMAKE_INSTALL_INCLUDEDIR \"${CMAKE_INSTALL_INCLUDEDIR}\")
    set(PROJECT_VERSION \"${PROJECT_VERSION}\")
    configure_file(\"${CMAKE_CURRENT_LIST_DIR}/pkgconfig/${pc}.pc.in\" \"${CMAKE_BINARY_DIR}/pkgconfig/${pc}.pc\" @ONLY)
    file(INSTALL \"${CMAKE_BINARY_DIR}/pkgconfig/${pc}.pc\"
         DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig\")")
endforeach()
