# How long each long binary's whole run took, in seconds, in a clean clone's `./tide test` on 8
# cores of the slower machine kind: in the default tree, and in the tsan tree. CTest starts the
# tests of a stage in order of cost and, in a clean clone, knows no cost of its own; the whole runs
# cost 10000 plus these seconds, so that the longest start first instead of last, when the other
# cores would have nothing left to run beside them. A binary not listed starts after these.
set(TIDE_WHOLE_RUN_SECONDS_all
  PlugInDeviceTests=66
  DextTests=47
  FirmwareContainerTests=36
  PellixLib2Tests=30
  WrenletEndToEndTests=29
  E2EStressTests=25
  KorvanInterfaceTests=22
  PyxWindowTests=19
  KextTests=17
  PellixCompositorTests=16
  PyxUpdaterTests=14
  WrenletUpdaterTests=13
  FoundationTests=11)
set(TIDE_WHOLE_RUN_SECONDS_tsan
  PellixLib2Tests=150
  DextTests=132
  PyxWindowTests=117
  E2EStressTests=95
  PyxUpdaterTests=91
  WrenletUpdaterStress=86
  WrenletFpgaStress=49
  FoundationTests=48
  DarwinTests=41
  CoreFoundationTests=39
  DriverCommonTests=22
  PlugInDeviceStressTests=21
  UtilTests=20
  ReenumeratorTests=20
  PellixViewHostTests=19
  SimulationUSBTests=17)

# The cost of NAME's whole run in this tree.
function(tide_whole_run_cost out name)
  set(cost 10000)
  foreach(entry IN LISTS TIDE_WHOLE_RUN_SECONDS_${TIDE_SCOPE})
    if(entry MATCHES "^${name}=([0-9]+)$")
      math(EXPR cost "10000 + ${CMAKE_MATCH_1}")
    endif()
  endforeach()
  set(${out} ${cost} PARENT_SCOPE)
endfunction()
