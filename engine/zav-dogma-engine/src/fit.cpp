/*
 * Decides which slot kinds carry an index and how wide it is; read_slot takes its range check from
 * this and write_item its choice to write one.
 */
#include "fit.hpp"

namespace zav_dogma_engine::fit {

IndexWidth index_width(SlotType type) {
    switch (type) {
        case SlotType::High: case SlotType::Medium: case SlotType::Low: case SlotType::Rig:
        case SlotType::Subsystem: case SlotType::Service: case SlotType::FighterTube: case SlotType::Implant:
            return IndexWidth::U8;
        case SlotType::Booster:
            return IndexWidth::U16;
        case SlotType::FighterBay: case SlotType::DroneBay: case SlotType::Cargo:
            return IndexWidth::None;
    }
    return IndexWidth::None;
}

}  // namespace zav_dogma_engine::fit
