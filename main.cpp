#include "backend/position.h"

int main(int, char**) {
    backend::Init();
    return 0;
}
