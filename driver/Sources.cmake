# The driver's sources, one by one. The host library (fl_driver) and the IA32
# image build exactly these; the image adds the hardware seam below, the host
# build links the simulated one (sim/boot/SimSeam.cpp, target fl_sim_seam,
# which programs get through fl_host). A .cpp file under driver/ that is in
# neither list stops the configure step, so that no stray file lands in the
# image.
set(FL_DRIVER_SOURCES
  driver/dp/DpDetect.cpp
  driver/dp/DpDriveLevels.cpp
  driver/dp/DpLinkTraining.cpp
  driver/dp/DpOutput.cpp
  driver/dsi/DsiController.cpp
  driver/dsi/DsiOutput.cpp
  driver/dsi/DsiPacket.cpp
  driver/dsi/DsiPanelControl.cpp
  driver/dsi/DsiTiming.cpp
  driver/dsi/PanelSequenceRun.cpp
  driver/edp/EdpOutput.cpp
  driver/edp/EdpPanelPower.cpp
  driver/entry/Bringup.cpp
  driver/entry/DisplayService.cpp
  driver/hdmi/HdmiOutput.cpp
  driver/hdmi/HotPlug.cpp
  driver/mode/Activation.cpp
  driver/mode/CtaExtension.cpp
  driver/mode/CtaFormats.cpp
  driver/mode/FrameBuffer.cpp
  driver/mode/ModeSelect.cpp
  driver/mode/Timing.cpp
  driver/output/Detection.cpp
  driver/output/OutputSets.cpp
  driver/phy/DsiPixel.cpp
  driver/phy/DsiPll.cpp
  driver/phy/PhyAccess.cpp
  driver/phy/PhyGroupPower.cpp
  driver/phy/PhyLanes.cpp
  driver/phy/PortPll.cpp
  driver/pipeline/CoreClock.cpp
  driver/pipeline/PipePlane.cpp
  driver/pipeline/PipelineSelection.cpp
  driver/platform/Platform.cpp
  driver/platform/Sideband.cpp
  driver/support/Backlight.cpp
  driver/support/Edid.cpp
  driver/support/I2c.cpp
  driver/table/DisplayDevices.cpp
  driver/table/PanelData.cpp
  driver/table/PanelSequence.cpp
  driver/table/VideoTable.cpp
  driver/transport/AuxChannel.cpp
  driver/transport/Ddc.cpp
)

# The hardware seam and the compiler support of the image.
set(FL_DRIVER_HW_SEAM_SOURCES
  driver/platform/hw/CompilerSupport.cpp
  driver/platform/hw/SeamHw.cpp
)
