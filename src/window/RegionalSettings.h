#pragma once

// Reads the user's regional settings into the process-wide decimal separator,
// by the rule of SystemDecimalSeparator.
void ReadRegionalSettings();
