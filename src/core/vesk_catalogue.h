/*
 * Holds the protocol's id table once, as a macro taking a pair expander and a single expander.
 * This header expands it to declare one CVESKMessage subclass per id, and vesk_catalogue.cpp
 * expands it again into the factory's switches. Adding a row therefore adds the class, its
 * creation case and its classification together. Ids outside the table are sorted by the generic
 * ranges and the alias list, and ClassifyMessageId and CreateMessage turn a received header and
 * body into an object.
 */
#pragma once
// The protocol's vocabulary: every message id with a class of its own, the
// generic ids, and the factory that turns a received header and body into a
// message object. Plain C++, no platform headers.
#include "core/vesk_message.h"

#include <cstdint>
#include <memory>

// One row per request, by area, as (request id, request class) and, where the
// request has a reply class of its own, (reply id, reply class). Classes that
// stand alone use ONE.
#define VESK_MESSAGE_CATALOGUE(PAIR, ONE)                                                   \
    /* CSessionUnrelatedAPI */                                                              \
    PAIR(1008, CVESKMsgListDev, 1009, CVESKMsgListDevAck)                                   \
    PAIR(1024, CVESKMsgSetARFIDMonitorState, 1025, CVESKMsgSetARFIDMonitorStateAck)         \
    PAIR(1026, CVESKMsgGetARFIDList, 1027, CVESKMsgGetARFIDListAck)                         \
    PAIR(1028, CVESKMsgSetAuthData, 1029, CVESKMsgSetAuthDataAck)                           \
    PAIR(1030, CVESKMsgGetAuthData, 1031, CVESKMsgGetAuthDataAck)                           \
    PAIR(1032, CVESKMsgHashDataUtil, 1033, CVESKMsgHashDataUtilAck)                         \
    PAIR(1035, CVESKMsgGetVESKID, 1036, CVESKMsgGetVESKIDAck)                               \
    PAIR(1037, CVESKMsgGetAuthVaults, 1038, CVESKMsgGetAuthVaultsAck)                       \
    ONE(1039, CVESKMsgRegNotificationWnd)                                                   \
    ONE(1040, CVESKMsgUnregNotificationWnd)                                                 \
    PAIR(1041, CVESKMsgRegVESKNotification, 1042, CVESKMsgRegVESKNotificationAck)           \
    ONE(1043, CVESKMsgUnRegVESKNotification)                                                \
    PAIR(1046, CVESKMsgCreateVESK, 1047, CVESKMsgCreateVESKAck)                             \
    PAIR(1048, CVESKMsgRecoverVESK, 1049, CVESKMsgRecoverVESKAck)                           \
    ONE(1050, CVESKMsgDestroyVESK)                                                          \
    ONE(1051, CVESKMsgLockVESK)                                                             \
    PAIR(7028, CVESKMsgCreateWalletAndFirstLock, 7029, CVESKMsgCreateWalletAndFirstLockAck) \
    /* CSessionCreateAPI */                                                                 \
    PAIR(1056, CVESKMsgSelectKey, 1058, CVESKMsgSelectKeyAck)                               \
    ONE(1059, CVESKMsgDeselectKey)                                                          \
    PAIR(1060, CVESKMsgPersistMemoryLock, 1061, CVESKMsgPersistMemoryLockAck)               \
    ONE(1062, CVESKMsgLogin)                                                                \
    ONE(1063, CVESKMsgVerifyAuth)                                                           \
    ONE(1066, CVESKMsgLogout)                                                               \
    /* CSessionCryptoVaultAPI */                                                            \
    PAIR(1064, CVESKMsgGetRecoverySecrets, 1065, CVESKMsgGetRecoverySecretsAck)             \
    PAIR(1088, CVESKMsgEncrypt, 1089, CVESKMsgEncryptAck)                                   \
    PAIR(1090, CVESKMsgDecrypt, 1091, CVESKMsgDecryptAck)                                   \
    PAIR(1092, CVESKMsgHashData, 1093, CVESKMsgHashDataAck)                                 \
    PAIR(1094, CVESKMsgIsVaultLocked, 1095, CVESKMsgIsVaultLockedAck)                       \
    ONE(1096, CVESKMsgResetLoginAttempts)                                                   \
    ONE(1097, CVESKMsgUpdateMaxLoginAttempts)                                               \
    ONE(1098, CVESKMsgChangeUserPIN)                                                        \
    ONE(1099, CVESKMsgChangeUserPINSecret)                                                  \
    ONE(1101, CVESKMsgDeriveKey)                                                            \
    ONE(1102, CVESKMsgImportKey)                                                            \
    PAIR(1110, CVESKMsgExportKey, 1111, CVESKMsgExportKeyAck)                               \
    PAIR(1188, CVESKMsgGenerateStoreKeypair, 1189, CVESKMsgGenerateStoreKeypairAck)         \
    /* CSessionDataStoreAPI */                                                              \
    PAIR(1067, CVESKMsgGetEntry, 1068, CVESKMsgGetEntryAck)                                 \
    ONE(1069, CVESKMsgSetEntry)                                                             \
    PAIR(1070, CVESKMsgGetEntriesByType, 1071, CVESKMsgGetEntriesByTypeAck)                 \
    ONE(1072, CVESKMsgSetEntriesByType)                                                     \
    ONE(1075, CVESKMsgDeleteEntry)                                                          \
    PAIR(1076, CVESKMsgGetDataProp, 1077, CVESKMsgGetDataPropAck)                           \
    ONE(1078, CVESKMsgSetDataProp)                                                          \
    PAIR(1079, CVESKMsgGetDevProp, 1080, CVESKMsgGetDevPropAck)                             \
    ONE(1081, CVESKMsgSetDevProp)                                                           \
    PAIR(1082, CVESKMsgGetCert, 1083, CVESKMsgGetCertAck)                                   \
    /* CSessionPubKeyAPI */                                                                 \
    ONE(1100, CVESKMsgPKInitCtx)                                                            \
    ONE(1103, CVESKMsgImportPKFromCert)                                                     \
    PAIR(1104, CVESKMsgSign, 1105, CVESKMsgSignAck)                                         \
    PAIR(1106, CVESKMsgVerify, 1107, CVESKMsgVerifyAck)                                     \
    PAIR(1108, CVESKMsgGetKeyStr, 1109, CVESKMsgGetKeyStrAck)                               \
    PAIR(1112, CVESKMsgPKGetCAPIProvNameStr, 1113, CVESKMsgPKGetCAPIProvNameStrAck)         \
    /* CSessionRandNumAPI */                                                                \
    PAIR(1131, CVESKMsgGenRandom, 1132, CVESKMsgGenRandomAck)                               \
    /* CSessionCertAPI */                                                                   \
    PAIR(1133, CVESKMsgCreateCertReq, 1134, CVESKMsgCreateCertReqAck)                       \
    ONE(1135, CVESKMsgValidateCert)                                                         \
    /* CSessionBSKAPI */                                                                    \
    ONE(1136, CVESKMsgSetBSKSecret)                                                         \
    PAIR(1137, CVESKMsgCreateArc, 1138, CVESKMsgCreateArcAck)                               \
    PAIR(1139, CVESKMsgAuthAct, 1140, CVESKMsgAuthActAck)                                   \
    ONE(1141, CVESKMsgActivateBSK)                                                          \
    ONE(1142, CVESKMsgPassivateBSK)                                                         \
    PAIR(1143, CVESKMsgReadEncryptedBSKSecret, 1144, CVESKMsgReadEncryptedBSKSecretAck)     \
    ONE(1145, CVESKMsgWriteEncryptedBSKSecret)                                              \
    PAIR(1146, CVESKMsgIsBSKExpired, 1147, CVESKMsgIsBSKExpiredAck)                         \
    ONE(1148, CVESKMsgInitBSKSymKey)                                                        \
    /* CSessionOtpAPI: no classes of its own. */                                            \
    /* CUtilsAPI */                                                                         \
    ONE(1149, CVESKMsgInstallCert)                                                          \
    ONE(1150, CVESKMsgConfigIsSubKeyExisted)                                                \
    ONE(1151, CVESKMsgConfigDeleteValue)                                                    \
    ONE(1152, CVESKMsgConfigDeleteKey)                                                      \
    ONE(1157, CVESKMsgConfigCreateSubKey)                                                   \
    ONE(1158, CVESKMsgConfigSetValue)                                                       \
    ONE(1159, CVESKMsgConfigSetIntValue)                                                    \
    ONE(1160, CVESKMsgConfigSetStringValue)                                                 \
    PAIR(1162, CVESKMsgConfigGetValue, 1163, CVESKMsgConfigGetValueAck)                     \
    PAIR(1164, CVESKMsgConfigGetIntValue, 1165, CVESKMsgConfigGetIntValueAck)               \
    PAIR(1166, CVESKMsgConfigGetStringValue, 1167, CVESKMsgConfigGetStringValueAck)         \
    /* Key pairs and PKI */                                                                 \
    PAIR(1177, CVESKMsgGenerateKeyPair, 1178, CVESKMsgGenerateKeyPairAck)                   \
    PAIR(1179, CVESKMsgPKICreateCertRequest, 1180, CVESKMsgPKICreateCertRequestAck)         \
    PAIR(1181, CVESKMsgPKIEncrypt, 1182, CVESKMsgPKIEncryptAck)                             \
    PAIR(1183, CVESKMsgPKIDecrypt, 1184, CVESKMsgPKIDecryptAck)                             \
    /* CNotificationAPI */                                                                  \
    PAIR(1044, CVESKMsgGetNotificationMessage, 1045, CVESKMsgGetNotificationMessageAck)     \
    /* Device and key state */                                                              \
    PAIR(1012, CVESKMsgCheckDevState, 1013, CVESKMsgCheckDevStateAck)                       \
    PAIR(1014, CVESKMsgCheckHWKeyStatus, 1015, CVESKMsgCheckHWKeyStatusAck)                 \
    ONE(1034, CVESKMsgChangeRemovableDiskDrive)                                             \
    ONE(1126, CVESKMsgChangeAdminPin)                                                       \
    ONE(1127, CVESKMsgChangeUnblockPin)                                                     \
    ONE(1128, CVESKMsgUnlockKey)                                                            \
    /* Protocol control */                                                                  \
    ONE(1006, CVESKMsgGenAck)                                                               \
    ONE(1007, CVESKMsgRequestEnd)

// Each class differs from its base only in the id its constructor stores.
#define VESK_DECLARE_MESSAGE_CLASS(id, name)  \
    class name : public CVESKMessage {        \
      public:                                 \
        static constexpr int32_t kId = id;    \
        name() noexcept : CVESKMessage(id) {} \
    };
// Expands one table row into two classes, request first, through the single-class macro. For
// example, PAIR(1008, CVESKMsgListDev, 1009, CVESKMsgListDevAck) declares CVESKMsgListDev with kId
// 1008 and CVESKMsgListDevAck with kId 1009. The reply id is whatever the row says, not always the
// request id plus one: CVESKMsgSelectKey is 1056 and its reply is 1058.
#define VESK_DECLARE_MESSAGE_PAIR(id, name, ackId, ackName) \
    VESK_DECLARE_MESSAGE_CLASS(id, name) VESK_DECLARE_MESSAGE_CLASS(ackId, ackName)
// The expansion sits before namespace vesk opens, so every message class is a global name. Each id
// and each class name may appear only once in the table. A repeated id would give duplicate case
// labels in the factory's switches, and a repeated name would redefine a class; either way the
// build fails. Rows are grouped by area, not sorted by id, so 1064 sits among the vault requests
// and 7028 among the session-unrelated ones.
VESK_MESSAGE_CATALOGUE(VESK_DECLARE_MESSAGE_PAIR, VESK_DECLARE_MESSAGE_CLASS)
#undef VESK_DECLARE_MESSAGE_PAIR
#undef VESK_DECLARE_MESSAGE_CLASS

namespace vesk {

// Generic ids (made as VESKMsgPrimitives), as inclusive ranges.
struct IdRange {
    // Lowest id of the range, included.
    int32_t first;
    // Highest id of the range, also included; a single id is written with first equal to last. A
    // range whose last is below its first matches nothing, because IsGeneric requires both bounds
    // to hold.
    int32_t last;
};
// Ids built as VESKMsgPrimitives carrying the received id. They are consulted only after the
// own-class and alias lookups, so an id listed both here and in the table would still get its own
// class. For example, 7050 falls in {7030, 7083}, while 1005 lies in no range and no table row and
// is classified Unknown.
inline constexpr IdRange kGenericIdRanges[] = {
    {1010, 1011}, {1016, 1019}, {1022, 1023}, {1084, 1087}, {1114, 1125},
    {1129, 1130}, {1153, 1156}, {1161, 1161}, {1168, 1176}, {1185, 1186},
    {1190, 1191}, {7000, 7021}, {7024, 7027}, {7030, 7083},
};
// Received as the class of 1013.
inline constexpr int32_t kCheckDevStateAckAliases[] = {1020, 1021};

// Unknown is the first enumerator, so a value-initialized IdKind reads as Unknown.
enum class IdKind { Unknown, OwnClass, Alias, Generic };
// Does a pure lookup with no allocation. It returns OwnClass for any id in the table, Alias for
// the two alias ids, Generic for an id inside a range and Unknown otherwise. CreateMessage
// switches on this result to choose what to construct.
IdKind ClassifyMessageId(int32_t id) noexcept;

// A new message for a received header and body; null for an unknown id (logged)
// or when memory runs out. `body` is a CVESKBinaryData::NewBuffer() block of n
// bytes (null when n is 0) and is owned by the factory from the call on.
std::unique_ptr<CVESKMessage> CreateMessage(const VESKMsgHeader& header, int32_t n, uint8_t* body);

}  // namespace vesk
