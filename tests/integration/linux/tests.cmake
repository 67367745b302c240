# The Linux platform sources against real programs (ffmpeg, Xvfb, openbox, PulseAudio).
if(TARGET integration_linux)
  target_link_libraries(integration_linux PRIVATE veyla_platform_linux)
endif()
