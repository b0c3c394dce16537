# Read by cpack before it makes the Windows zip (CPACK_PROJECT_CONFIG_FILE).
# The programs are stripped while they are staged, and strip writes the
# time of its run into each .exe's header unless SOURCE_DATE_EPOCH names
# one: the commit's time, as the zip's entries get it (zip_times.cmake).
if(CPACK_VAULTIX_EPOCH AND NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  set(ENV{SOURCE_DATE_EPOCH} "${CPACK_VAULTIX_EPOCH}")
endif()
