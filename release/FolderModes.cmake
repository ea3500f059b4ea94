# Run by cpack (CPACK_PRE_BUILD_SCRIPTS) after it has installed the package
# into its staging folder and before it packs it: each folder gets mode 755
# whatever the packer's umask, as a tar.gz records the modes of folders.
file(GLOB_RECURSE _folders LIST_DIRECTORIES true "${CPACK_TEMPORARY_DIRECTORY}/*")
foreach(_folder IN LISTS _folders)
    if(IS_DIRECTORY "${_folder}" AND NOT IS_SYMLINK "${_folder}")
        file(CHMOD "${_folder}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
            WORLD_READ WORLD_EXECUTE)
    endif()
endforeach()
