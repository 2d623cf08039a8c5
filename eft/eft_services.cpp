/*
 * Registers one service object per payment-terminal driver in the registry, in the order EFT, JNM,
 * MCX, FD, PAY, each under its own DriverId.
 */
#include "eft/eft_services.h"

#include "eft/elavon/eft_service.h"
#include "eft/eservice/mcx_service.h"
#include "eft/firstdata/fd_service.h"
#include "eft/junomat-client/jnm_service.h"
#include "eft/paytel/pay_service.h"

void BuildEftServices(CDeviceRegistry& registry) {
    registry.Emplace<CEFT_Service>(DriverId::EFT);
    registry.Emplace<CJNM_Service>(DriverId::JNM);
    registry.Emplace<CMCX_Service>(DriverId::MCX);
    registry.Emplace<CFD_Service>(DriverId::FD);
    registry.Emplace<CPAY_Service>(DriverId::PAY);
}
