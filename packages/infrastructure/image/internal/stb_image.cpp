// The one definition of stb_image's functions in the program, with the checks of stb_image.hpp.
#define STB_IMAGE_IMPLEMENTATION
#include "infrastructure/image/internal/stb_image.hpp"
