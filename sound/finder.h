// The two searches of the sound finder on their own, without the closing
// redraw of findSound, so that their messages can be seen before the menu
// covers them.
#pragma once

// Sets markStart and markEnd round the sound of the recording and draws the
// search's messages in the message area.
void locateSound();
