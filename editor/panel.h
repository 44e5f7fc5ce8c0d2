// The parameter panel of the editor's upper half and the Edit Parms form.
#pragma once

// Draws every value of the panel (attribute 2) over whatever is there.
void drawParameterPanel();
// The Edit Parms form: six fields edited in the panel's own places.
void editParms();
