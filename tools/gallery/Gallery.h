#pragma once

#include <QWidget>

namespace hv::gallery {

// A window that shows every custom control in each of its states, for looking at and for the screenshot test.
// The connect switch in the middle of the first row keeps its connecting loop running.
QWidget* buildGallery();

}  // namespace hv::gallery
