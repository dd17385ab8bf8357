// The panel power sequencers (one per pipe, A and B) as the built-in eDP
// panel uses them: the sequencer's delays and time base, the panel's logic
// supply forced on for detection, the hardware power-on sequence, and the
// backlight switched on and off in the panel's order and delays.
//
// Per-pipe operations act on the block of mPipeline.PipeIndex.
// Every wait is bounded: WaitPanelPowerStatus gives EFI_TIMEOUT when the
// sequencer does not reach the state within PANEL_POWER_WAIT_ROUNDS polls
// 100 us apart (6 s: more than the longest power-up, power-down and
// power-cycle delays the registers can hold, together).
#pragma once

#include "DisplayTypes.h"

#define PANEL_POWER_BLOCK_A 0x1E1200u
#define PANEL_POWER_BLOCK_B 0x1E1300u
#define PANEL_POWER_STATUS 0x00u
#define PANEL_POWER_CONTROL 0x04u
#define PANEL_POWER_ON_DELAYS 0x08u
#define PANEL_POWER_OFF_DELAYS 0x0Cu
#define PANEL_POWER_DIVIDER 0x10u

#define PANEL_STATUS_ON 0x80000000u
#define PANEL_STATUS_SEQUENCE 0x30000000u
#define PANEL_STATUS_CYCLE 0x08000000u
#define PANEL_STATUS_BUSY_FOR_ON 0x38000000u   // a sequence or a power cycle runs
#define PANEL_STATUS_OFF_WAIT 0xB0000000u      // on, or a sequence runs

#define PANEL_CONTROL_POWER_ON 0x00000001u
#define PANEL_CONTROL_BACKLIGHT 0x00000004u
#define PANEL_CONTROL_VDD_FORCE 0x00000008u

#define PANEL_PORT_SELECT_MASK 0xC0000000u
#define PANEL_PORT_SELECT_PORT1 0x40000000u
#define PANEL_PORT_SELECT_PORT2 0x80000000u
#define PANEL_OFF_DELAYS_KEEP 0xE000E000u
#define PANEL_OFF_DELAY_SHIFT 16u
#define PANEL_DIVIDER_SHIFT 8u
#define PANEL_CYCLE_DELAY_MASK 0x1Fu

#define PANEL_POWER_WAIT_ROUNDS 60000u
#define PANEL_POWER_WAIT_US 100u
#define EDP_VDD_SETTLE_US 10000u
#define EDP_VDD_RECHECK_US 100u
#define EDP_SET_POWER_SETTLE_US 25000u
#define EDP_POLL_INTERVAL_US 10000u
#define EDP_POLL_PASS_UNIT 100u  // PowerUpDelay units per polling pass

// The sequencer block of a pipe (A or B), 0 for any other.
UINT32 GetPanelPowerBlock(UINT32 Pipe);
// Port select bits 31:30 of a PortId: 01b for 7, 10b for 8, 0 otherwise.
UINT32 GetPanelPortSelect(UINT32 PortId);

VOID ProgramPanelPowerSequencer(DISPLAY_DEVICE *Device);
// EFI_SUCCESS when (status AND Mask) reads 0, EFI_TIMEOUT at the bound.
EFI_STATUS WaitPanelPowerStatus(UINT32 Mask);
// Forces the panel's logic supply on through the sequencer at Block and waits
// until the panel answers (hot-plug, and over AUX when polling).
EFI_STATUS EdpPanelVddOn(UINT32 Block, DISPLAY_DEVICE *Device);
// EFI_TIMEOUT (power not switched on) when the sequencer stays busy.
EFI_STATUS EdpPanelPowerOn(DISPLAY_DEVICE *Device);
VOID EdpBacklightOn(PANEL_INFO *Panel);
// Backlight enable off, the PWM stopped after PwmOffDelay, then the rest of
// BacklightOffDelay.
VOID EdpBacklightOff(PANEL_INFO *Panel);
