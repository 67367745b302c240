# The answer recorders over the real Linux sources (PulseAudio, ffmpeg camera).
if(TARGET integration_exammode)
  target_link_libraries(integration_exammode PRIVATE veyla_platform_linux)
endif()
