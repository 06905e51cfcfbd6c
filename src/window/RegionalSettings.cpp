#include "window/RegionalSettings.h"

#include "statement/SystemDecimalSeparator.h"
#include "statement/TextConversions.h"

void ReadRegionalSettings()
{
    // The core's rule, not Qt's own locale data, so that the tool agrees with
    // the window where the system has no locale data for the language.
    SetDecimalSeparator(SystemDecimalSeparator());
}
