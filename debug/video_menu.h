// The video mode under the monitor: the viewer menu and the display-mode menu that runs the game.
#pragma once

// Offers the viewers, the world printouts and the game; returns on escape or "Q".
void video_menu();
// Asks for a stereo presentation, then runs the game in it until its own exit key.
void display_mode_menu();
