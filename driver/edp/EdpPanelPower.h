// The panel power sequencers (one per pipe, A and B) as the built-in eDP
// panel uses them: the sequencer's delays and time base, the panel's logic
// supply forced on for detection, the hardware power-on sequence, and the
// backlight switched on and off in the panel's order and delays.
//
// Per-pipe operations act on the block of mPipeline.PipeIndex.
// Every wait is bounded: WaitPanelPowerStatus gives EFI_TIMEOUT when the
// sequencer does not reach the state within PANEL_POWER_WAIT_READS reads
// 100 us apart (6 s: more than the longest power-up, power-down and
// power-cycle delays the registers can hold, together).
#pragma once

#include "DisplayTypes.h"
#include "RegisterField.h"

// The sequencer blocks of pipes A and B, and the offsets of the registers
// in a block.
#define PANEL_POWER_BLOCK_A 0x1E1200u
#define PANEL_POWER_BLOCK_B 0x1E1300u
#define PANEL_POWER_STATUS 0x00u
#define PANEL_POWER_CONTROL 0x04u
#define PANEL_POWER_ON_DELAYS 0x08u
#define PANEL_POWER_OFF_DELAYS 0x0Cu
#define PANEL_POWER_DIVIDER 0x10u

// Status (only waited on): panel on, a power sequence in progress, the
// power-cycle wait running.
REGISTER_BIT(PANEL_POWER_STATUS, ON, 31);
REGISTER_FIELD(PANEL_POWER_STATUS, SEQUENCE, 28, 2);
REGISTER_BIT(PANEL_POWER_STATUS, CYCLE, 27);
// What the power-on waits out (a sequence or a power cycle running) and
// what the power-off waits out first (the panel on, or a sequence running).
#define PANEL_POWER_STATUS_BUSY_FOR_ON (PANEL_POWER_STATUS_SEQUENCE_MASK | PANEL_POWER_STATUS_CYCLE)
#define PANEL_POWER_STATUS_OFF_WAIT (PANEL_POWER_STATUS_ON | PANEL_POWER_STATUS_SEQUENCE_MASK)

// Control: panel power on (starts the hardware sequence), backlight enable,
// VDD force (the panel's logic powered without the full sequence).
REGISTER_BIT(PANEL_POWER_CONTROL, POWER_ON, 0);
REGISTER_BIT(PANEL_POWER_CONTROL, BACKLIGHT, 2);
REGISTER_BIT(PANEL_POWER_CONTROL, VDD_FORCE, 3);

// Power-on delays: the port the sequencer drives (its delay fields are not
// written).
REGISTER_FIELD(PANEL_POWER_ON_DELAYS, PORT_SELECT, 30, 2);
#define PANEL_POWER_ON_DELAYS_PORT_SELECT_PORT1 1u
#define PANEL_POWER_ON_DELAYS_PORT_SELECT_PORT2 2u

// Power-off delays: the power-down delay and the field below it, which is
// written 0; bits 31:29 and 15:13 are kept.
REGISTER_FIELD(PANEL_POWER_OFF_DELAYS, POWER_DOWN, 16, 13);
REGISTER_FIELD(PANEL_POWER_OFF_DELAYS, LOWER_DELAY, 0, 13);

// Divider: the time base's divider and the power-cycle delay.
REGISTER_FIELD(PANEL_POWER_DIVIDER, TIME_BASE, 8, 24);
REGISTER_FIELD(PANEL_POWER_DIVIDER, CYCLE_DELAY, 0, 5);

// 60000 stalls between the first read and the last.
#define PANEL_POWER_WAIT_READS 60001u
#define PANEL_POWER_WAIT_US 100u
#define EDP_VDD_SETTLE_US 10000u
#define EDP_VDD_RECHECK_US 100u
// The settle after SET_POWER := D0 at most, and the read-back of SET_POWER
// that ends it early: first after the 1 ms the DisplayPort standard gives a
// sink to wake, then every 1 ms.
#define EDP_SET_POWER_SETTLE_US 25000u
#define EDP_SET_POWER_POLL_US 1000u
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
// @retval EFI_SUCCESS            the panel answers.
// @retval EFI_INVALID_PARAMETER  no panel data.
// @retval EFI_DEVICE_ERROR       it did not answer within its power-up time.
// @retval other                  the status of the hot-plug or AUX step.
EFI_STATUS EdpPanelVddOn(UINT32 Block, DISPLAY_DEVICE *Device);
// EFI_TIMEOUT (power not switched on) when the sequencer stays busy.
EFI_STATUS EdpPanelPowerOn(DISPLAY_DEVICE *Device);
VOID EdpBacklightOn(PANEL_INFO *Panel);
// Backlight enable off, the PWM stopped after PwmOffDelay, then the rest of
// BacklightOffDelay.
VOID EdpBacklightOff(PANEL_INFO *Panel);
