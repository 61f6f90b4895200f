#include "app/unavailable_services.hpp"
