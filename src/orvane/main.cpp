#include "orvane/app.h"

int main(int argc, char** argv)
{
    return orvane::main(argc, argv);
}
