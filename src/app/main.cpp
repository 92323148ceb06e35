#include "app/application.h"

int main(int argc, char** argv)
{
    return aurelin::runApplication(argc, argv);
}
