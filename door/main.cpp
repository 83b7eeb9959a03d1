// The door executable: the Linux host from the environment, a PC on it, then the door. Its exit
// status is the one the door ends with (a partition's errorlevel, or 1).
#include <memory>

#include "door/quin.h"
#include "host/linux_host.h"
#include "pc/machine.h"

int main(int argc, char** argv) {
    pc::MachineConfig machine_config;
    std::unique_ptr<host::LinuxHost> linux_host = host::boot_host_from_environment(machine_config);
    auto machine = std::make_unique<pc::Machine>(*linux_host, machine_config);
    pc::set_machine(machine.get());
    const int status = quin::quin_main(argc, argv);
    pc::set_machine(nullptr);
    return status;
}
