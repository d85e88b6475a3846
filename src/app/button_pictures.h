// The pictures of the window's three buttons, drawn in code on a transparent background.
#pragma once

#include <QPixmap>

// A black question mark with an arrow pointing to the lower left, 41 x 45 (context help).
QPixmap context_help_picture();
// A green tick, 44 x 36 (OK).
QPixmap ok_picture();
// A red cross, 37 x 39 (Cancel).
QPixmap cancel_picture();
