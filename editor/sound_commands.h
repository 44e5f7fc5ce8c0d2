// The Record and Playback commands and the sound finder.
#pragma once

void recordCommand();
void playbackCommand();
void findSound();
