// The built-in texts of the host's string table: an English and a French text for every message
// number the module posts, shows or stores.
//
// How the table is organised: one array per subsystem of the module, in the order below, each sorted
// by number; the arrays are merged into one array sorted by number at compile time, so a lookup is a
// binary search and a number that appears twice fails the build.
//
//   kFrame        batch driver, routing, batch files and written return files
//   kTransport    the SOAP exchange and its standard failure messages, shared by every transmitter
//   kFederal      federal transmitters (return filing, consent, T2, EDoc, T1013, debit requests)
//   kReturnCodes  explanations of the federal return-filing result codes
//   kAuthCodes    explanations of the authorisation-request (T1013) response codes
//   kAutofill     the tax-data delivery return codes
//   kProvincial   Quebec CO-17, MR-69 and supporting documents, the external submit program
//   kReports      the transmission list, report pages and result recording
//   kImport       the XML client import
//
// Every text takes its arguments in the order the caller passes them; %s is a text, %d/%ld a number.
// The French text of a message has exactly the conversions of the English one, in the same order.
// A message used by several callers takes the arguments of its most detailed use. Texts are written
// in UTF-8 here; the string service converts them to the suite's Windows-1252 code page.
#include <algorithm>
#include <array>
#include <cstddef>

#include "string_table.h"

namespace kxhost {
namespace {

// Supplies the bilingual message list as data fixed by the compiler, so nothing is loaded, sorted
// or allocated at run time. Nine arrays of number, English text and French text pass through
// Merge, which lays them end to end and sorts the whole; EachNumberOnceWithBothTexts then tests
// the result in a static_assert, and BuiltInStringTable hands out a read-only view of it. The test
// relies on the sort having run first. Only the merged table is reachable from outside, so an
// array takes effect only when it is named in the Merge call.
constexpr auto kFrame = std::to_array<StringEntry>({
    {344, "Batch file created: %s", "Fichier de lot créé : %s"},
    {977, "Client %ld: the authorization information is incomplete; the client is skipped.",
     "Client %ld : les renseignements d'autorisation sont incomplets; le client est ignoré."},
    {1082, "The electronic return file was written.", "Le fichier de la déclaration électronique a été créé."},
    {1480, "%s, client %ld: the form holds no data; nothing was sent.",
     "%s, client %ld : le formulaire ne contient aucune donnée; rien n'a été envoyé."},
    {1483, "%s %s: there is no pre-authorized debit request to send.",
     "%s %s : il n'y a aucune demande de débit préautorisé à envoyer."},
    {1491, "No credentials are set up for MR-69 transmissions.",
     "Aucun identifiant n'est configuré pour la transmission des formulaires MR-69."},
    {1505, "The corporate e-file setup is incomplete; no return was filed.",
     "La configuration de la TED des sociétés est incomplète; aucune déclaration n'a été transmise."},
    {1532, "The supporting documents were not sent.", "Les pièces justificatives n'ont pas été envoyées."},
    {1547, "Family %ld: no supporting documents are marked for sending.",
     "Famille %ld : aucune pièce justificative n'est marquée pour l'envoi."},
    {1549, "%s not sent: the %s transaction for client %ld failed.",
     "%s non transmis : la transaction %s du client %ld a échoué."},
    {1551, "%s: the filing date is missing; no attachments are sent.",
     "%s : la date de production est manquante; aucune pièce jointe n'est envoyée."},
    {1552, "%s: no accepted earlier filing was found; the form and its attachments are not sent.",
     "%s : aucune production antérieure acceptée n'a été trouvée; le formulaire et ses pièces jointes ne sont pas envoyés."},
    {1553, "The attachment is empty: %s", "La pièce jointe est vide : %s"},
    {1554, "The attachment cannot be found: %s", "La pièce jointe est introuvable : %s"},
    {1555, "An attachment is larger than the 358,400,000 bytes allowed; nothing was sent.",
     "Une pièce jointe dépasse la taille permise de 358 400 000 octets; rien n'a été envoyé."},
    {1558, "The attachment is listed twice: %s", "La pièce jointe figure deux fois : %s"},
    {58702, "Transmitting returns", "Transmission des déclarations"},
    {58730, "Federal returns selected: %d", "Déclarations fédérales sélectionnées : %d"},
    {58731, "Quebec returns selected: %d", "Déclarations du Québec sélectionnées : %d"},
    {58756, "Client %ld - %s", "Client %ld - %s"},
    {58758, "The batch is complete.", "Le lot est terminé."},
    {58850, "Processing %s", "Traitement de %s"},
    {58875, "File: %s", "Fichier : %s"},
});

// Numbers here are interleaved with those of other arrays: 304, 305, 312 and 314 surround 309 and
// 313 in kFederal, and 843, 847, 849 and 853 alternate with kProvincial's 844 to 846, 848, 850 and
// 852. A gap in this array is therefore no sign that a number is free; search all the arrays
// first. Message 836 takes the number before the text, and %08X pads with zeros, so code 5 shows
// as 0x00000005. Message 882 ends in a colon but has no conversion, so it cannot carry the detail
// itself.
constexpr auto kTransport = std::to_array<StringEntry>({
    {304, "Connecting to %s", "Connexion à %s"},
    {305, "Transmission in progress. Press Cancel to stop.",
     "Transmission en cours. Cliquez sur Annuler pour l'interrompre."},
    {312, "Transmission finished.", "Transmission terminée."},
    {314, "Communication error: %s", "Erreur de communication : %s"},
    // The error code is an HRESULT; shown in hexadecimal as its 32 bits.
    {836, "Error 0x%08X: %s", "Erreur 0x%08X : %s"},
    {843, "The transmission was not completed.", "La transmission n'a pas été effectuée."},
    {847, "The answer from the authority is not a valid XML document.",
     "La réponse de l'organisme n'est pas un document XML valide."},
    {849, "The answer received is kept in the response file of the temporary folder.",
     "La réponse reçue est conservée dans le fichier de réponse du dossier temporaire."},
    {853, "The answer from the authority is incomplete and could not be interpreted.",
     "La réponse de l'organisme est incomplète et n'a pu être interprétée."},
    {882, "Unexpected error while reading the answer from the authority:",
     "Erreur inattendue lors de la lecture de la réponse de l'organisme :"},
    // Also the transmission list's archive status 60 (no return of the transmission was accepted),
    // so the wording must read well in the log and as a status.
    {58738, "Error - not accepted", "Erreur - non acceptée"},
});

// Confirmation, transmission and result codes are printed with %s, not %d, so they appear exactly
// as the caller holds them: a number kept as "0012" keeps its zeros. Where word order differs
// between the languages, the conversions still keep their order: in 1529 the first %s is the kind
// of consent and the second the date, giving "%s consent received on %s" and "Consentement %s reçu
// le %s". A translation that needs the date first must be reworded, since the arguments are passed
// once for both languages.
constexpr auto kFederal = std::to_array<StringEntry>({
    {309, "Sending %s for %s", "Transmission %s pour %s"},
    {313, "Error code %s", "Code d'erreur %s"},
    {851, "Result code: %s", "Code de résultat : %s"},
    {896, "No authorization request could be prepared for %s %s.",
     "Aucune demande d'autorisation n'a pu être préparée pour %s %s."},
    {897, "Sending the authorization request for %s %s", "Envoi de la demande d'autorisation pour %s %s"},
    {1484, "Pre-authorized debit request for %s %s", "Demande de débit préautorisé pour %s %s"},
    {1529, "%s consent received on %s", "Consentement %s reçu le %s"},
    {1556, "Sending document %s", "Envoi du document %s"},
    {1557, "Document confirmation number: %s", "Numéro de confirmation du document : %s"},
    {34819, "T2 returns for tax years ending before 2009 cannot be filed through this service.",
     "Les déclarations T2 des années d'imposition se terminant avant 2009 ne peuvent être transmises par ce service."},
    {59417, "The transmission was accepted.", "La transmission a été acceptée."},
    {59418, "Confirmation number: %s", "Numéro de confirmation : %s"},
    // Also the first line of the submit program's "cancelled" exit code.
    {59421, "The transmission was cancelled.", "La transmission a été annulée."},
    {59434, "This return may be selected for a pre-assessment review. Keep all receipts and supporting documents.",
     "Cette déclaration pourrait faire l'objet d'un examen avant cotisation. Conservez tous les reçus et pièces justificatives."},
    {59435, "Keep all receipts and supporting documents in case the CRA asks to see them.",
     "Conservez tous les reçus et pièces justificatives au cas où l'ARC les demanderait."},
    {59438, "Transmission number: %s", "Numéro de transmission : %s"},
});

// The return-filing service answers with a result code; the module shows the code followed by one of
// these explanations.
constexpr auto kReturnCodes = std::to_array<StringEntry>({
    {960, "Required information is missing from the return.",
     "Des renseignements obligatoires sont absents de la déclaration."},
    {961, "An amount on the return is not valid.", "Un montant de la déclaration n'est pas valide."},
    {962, "A date on the return is not valid.", "Une date de la déclaration n'est pas valide."},
    {964, "The spouse's or common-law partner's social insurance number is not valid.",
     "Le numéro d'assurance sociale de l'époux ou du conjoint de fait n'est pas valide."},
    {982, "The direct deposit information is not valid.",
     "Les renseignements pour le dépôt direct ne sont pas valides."},
    {983, "The branch or institution number for direct deposit is not valid.",
     "Le numéro de succursale ou d'institution pour le dépôt direct n'est pas valide."},
    {985, "The account number for direct deposit is not valid.",
     "Le numéro de compte pour le dépôt direct n'est pas valide."},
    {986, "An information slip reported on the return is not valid.",
     "Un feuillet de renseignements déclaré n'est pas valide."},
    {987, "The return failed the CRA's consistency checks; review the amounts reported.",
     "La déclaration n'a pas réussi les contrôles de cohérence de l'ARC; vérifiez les montants déclarés."},
    {991, "A system error occurred at the CRA; transmit again later.",
     "Une erreur de système s'est produite à l'ARC; transmettez de nouveau plus tard."},
    {992, "The CRA could not process the transmission at this time; transmit again later.",
     "L'ARC n'a pu traiter la transmission pour le moment; transmettez de nouveau plus tard."},
    {993, "The transmission was interrupted; transmit the return again.",
     "La transmission a été interrompue; transmettez de nouveau la déclaration."},
    {994, "The format of the transmission is not supported.", "Le format de la transmission n'est pas pris en charge."},
    {1000, "The EFILE number or the password is not valid.", "Le numéro TED ou le mot de passe n'est pas valide."},
    {1001, "The return record is incomplete or damaged and could not be read.",
     "L'enregistrement de la déclaration est incomplet ou endommagé et n'a pu être lu."},
    {1002, "Returns for this tax year are not accepted by this service.",
     "Les déclarations de cette année d'imposition ne sont pas acceptées par ce service."},
    {1003, "The social insurance number is not valid.", "Le numéro d'assurance sociale n'est pas valide."},
    {1004, "The social insurance number does not match the CRA's records.",
     "Le numéro d'assurance sociale ne correspond pas aux dossiers de l'ARC."},
    {1005, "The date of birth does not match the CRA's records.",
     "La date de naissance ne correspond pas aux dossiers de l'ARC."},
    {1006, "The date of birth is missing or not valid.", "La date de naissance est absente ou n'est pas valide."},
    {1008, "A return for this taxpayer and tax year has already been filed.",
     "Une déclaration a déjà été produite pour ce contribuable et cette année d'imposition."},
    {1011, "According to the CRA's records the taxpayer is deceased; file the return on paper.",
     "Selon les dossiers de l'ARC, le contribuable est décédé; produisez la déclaration sur papier."},
    {1012, "According to the CRA's records the taxpayer is bankrupt; only pre-bankruptcy returns are accepted.",
     "Selon les dossiers de l'ARC, le contribuable est failli; seules les déclarations avant faillite sont acceptées."},
    {1014, "The mailing address is outside Canada; the return cannot be filed electronically.",
     "L'adresse postale est à l'extérieur du Canada; la déclaration ne peut être transmise électroniquement."},
    {1015, "The return contains too many errors to be processed.",
     "La déclaration contient trop d'erreurs pour être traitée."},
    {1016, "This return is excluded from electronic filing.", "Cette déclaration est exclue de la transmission électronique."},
    {1024, "The software is not certified for this tax year.",
     "Le logiciel n'est pas homologué pour cette année d'imposition."},
    {1029, "The province or territory of residence is not valid.",
     "La province ou le territoire de résidence n'est pas valide."},
    {1030, "The EFILE service is temporarily unavailable; transmit again later.",
     "Le service TED est temporairement indisponible; transmettez de nouveau plus tard."},
    {1031, "The EFILE service is closed for the season.", "Le service TED est fermé pour la saison."},
    {1033, "The return was accepted for processing.", "La déclaration a été acceptée pour traitement."},
    {1034, "The return was received but must be reviewed before it can be accepted.",
     "La déclaration a été reçue, mais doit être examinée avant d'être acceptée."},
    {1035, "The EFILE number is suspended or not registered for this service.",
     "Le numéro TED est suspendu ou n'est pas inscrit à ce service."},
    {1036, "The return was received incompletely; transmit it again.",
     "La déclaration a été reçue incomplète; transmettez-la de nouveau."},
    {1040, "The return has errors that must be corrected before it can be accepted.",
     "La déclaration contient des erreurs à corriger avant qu'elle puisse être acceptée."},
    {1041, "The preparer's EFILE number does not match the transmitter.",
     "Le numéro TED du préparateur ne correspond pas au transmetteur."},
    {1043, "The return was already accepted; changes must be requested as an adjustment.",
     "La déclaration a déjà été acceptée; les changements doivent faire l'objet d'une demande de redressement."},
    {1089, "The taxpayer's name does not match the CRA's records.",
     "Le nom du contribuable ne correspond pas aux dossiers de l'ARC."},
});

// The authorisation-request service answers with T (rejection) and W (warning) codes; the module
// shows the code followed by one of these explanations.
constexpr auto kAuthCodes = std::to_array<StringEntry>({
    {1200, "The representative's identifier (RepID, GroupID or business number) is not valid.",
     "L'identifiant du représentant (IDRep, IDGroupe ou numéro d'entreprise) n'est pas valide."},
    {1201, "The taxpayer's social insurance number is not valid.",
     "Le numéro d'assurance sociale du contribuable n'est pas valide."},
    {1202, "The taxpayer's name does not match the CRA's records.",
     "Le nom du contribuable ne correspond pas aux dossiers de l'ARC."},
    {1203, "The taxpayer's date of birth does not match the CRA's records.",
     "La date de naissance du contribuable ne correspond pas aux dossiers de l'ARC."},
    {1204, "The authorization level is not valid.", "Le niveau d'autorisation n'est pas valide."},
    {1205, "The tax year for which access is requested is not valid.",
     "L'année d'imposition visée par la demande d'accès n'est pas valide."},
    {1206, "The expiry date is not valid.", "La date d'expiration n'est pas valide."},
    {1207, "The expiry date is earlier than the signature date.",
     "La date d'expiration précède la date de signature."},
    {1208, "The signature date is not valid.", "La date de signature n'est pas valide."},
    {1209, "The signature date is in the future.", "La date de signature est dans le futur."},
    {1210, "The form was signed more than six months ago.", "Le formulaire a été signé il y a plus de six mois."},
    {1211, "The representative's name is missing.", "Le nom du représentant est absent."},
    {1212, "The taxpayer's postal code is not valid.", "Le code postal du contribuable n'est pas valide."},
    {1213, "An identical authorization is already on file.", "Une autorisation identique est déjà au dossier."},
    {1214, "According to the CRA's records the taxpayer is deceased.",
     "Selon les dossiers de l'ARC, le contribuable est décédé."},
    {1215, "The representative is not registered with the CRA.", "Le représentant n'est pas inscrit auprès de l'ARC."},
    {1216, "The representative's account is locked or inactive.",
     "Le compte du représentant est verrouillé ou inactif."},
    {1217, "The transmitter is not allowed to submit authorization requests.",
     "Le transmetteur n'est pas autorisé à soumettre des demandes d'autorisation."},
    {1219, "The request cannot be processed for this taxpayer at this time.",
     "La demande ne peut être traitée pour ce contribuable pour le moment."},
    {1220, "A required field is missing.", "Un champ obligatoire est absent."},
    {1221, "The ending tax year is earlier than the starting tax year.",
     "L'année d'imposition de fin précède l'année d'imposition de début."},
    {1222, "Both all tax years and a specific tax year were requested.",
     "La demande vise à la fois toutes les années et une année d'imposition précise."},
    {1223, "The cancellation names an authorization that does not exist.",
     "L'annulation vise une autorisation qui n'existe pas."},
    {1224, "The name of the person who signed is missing.", "Le nom du signataire est absent."},
    {1225, "The signer's capacity is missing or not valid.", "Le titre du signataire est absent ou n'est pas valide."},
    {1226, "The image of the signed form is missing.", "L'image du formulaire signé est absente."},
    {1227, "The image of the signed form is not in an accepted format.",
     "L'image du formulaire signé n'est pas dans un format accepté."},
    {1229, "The image of the signed form is too large.", "L'image du formulaire signé est trop volumineuse."},
    {1230, "The program account identifier is not valid.", "L'identifiant du compte de programme n'est pas valide."},
    {1231, "The business number is not valid.", "Le numéro d'entreprise n'est pas valide."},
    {1232, "The program account is closed.", "Le compte de programme est fermé."},
    {1233, "The legal name does not match the CRA's records.",
     "La dénomination légale ne correspond pas aux dossiers de l'ARC."},
    {1234, "The taxpayer's telephone number is not valid.",
     "Le numéro de téléphone du contribuable n'est pas valide."},
    {1235, "The request was submitted after the deadline.", "La demande a été soumise après la date limite."},
    {1237, "The request contains characters that are not allowed.",
     "La demande contient des caractères non permis."},
    {1238, "The representative cannot be given access to this taxpayer's account.",
     "Le représentant ne peut obtenir l'accès au compte de ce contribuable."},
    {1239, "The taxpayer has refused online access for representatives.",
     "Le contribuable a refusé l'accès en ligne aux représentants."},
    {1240, "This authorization request was already submitted.", "Cette demande d'autorisation a déjà été soumise."},
    {1241, "The maximum number of representatives for this account has been reached.",
     "Le nombre maximal de représentants pour ce compte est atteint."},
    {1242, "The request type is not valid.", "Le type de demande n'est pas valide."},
    {1243, "The access period requested is not valid.", "La période d'accès demandée n'est pas valide."},
    {1244, "The software identifier is not valid.", "L'identifiant du logiciel n'est pas valide."},
    {1245, "This version of the software is no longer accepted.",
     "Cette version du logiciel n'est plus acceptée."},
    {1246, "The electronic filer number is not valid.", "Le numéro de transmetteur électronique n'est pas valide."},
    {1247, "An authorization request for this taxpayer is already being processed.",
     "Une demande d'autorisation pour ce contribuable est déjà en traitement."},
    {1248, "The request to delete an authorization is not valid.",
     "La demande de suppression d'une autorisation n'est pas valide."},
    {1249, "The request gives no authorization level for the tax years requested.",
     "La demande n'indique aucun niveau d'autorisation pour les années visées."},
    {1250, "Warning: this authorization replaces an earlier one.",
     "Avertissement : cette autorisation remplace une autorisation antérieure."},
    {1251, "The taxpayer's account is under review; the request cannot be processed.",
     "Le compte du contribuable est en cours d'examen; la demande ne peut être traitée."},
    {1252, "The CRA refused the request.", "L'ARC a refusé la demande."},
    {1253, "The request names more than one taxpayer.", "La demande vise plus d'un contribuable."},
    {1254, "The representative's business number is not valid.",
     "Le numéro d'entreprise du représentant n'est pas valide."},
    {1255, "The taxpayer's address does not match the CRA's records.",
     "L'adresse du contribuable ne correspond pas aux dossiers de l'ARC."},
    {1256, "The request exceeds the maximum size.", "La demande dépasse la taille maximale."},
    {1257, "This version of the form is not accepted.", "Cette version du formulaire n'est pas acceptée."},
    {1258, "The request could not be matched to a taxpayer.", "La demande n'a pu être associée à un contribuable."},
    {1259, "A system error occurred at the CRA; submit the request again later.",
     "Une erreur de système s'est produite à l'ARC; soumettez de nouveau la demande plus tard."},
    {1260, "Warning: the request was accepted; access begins once the CRA has processed it.",
     "Avertissement : la demande a été acceptée; l'accès débutera lorsque l'ARC l'aura traitée."},
    {1264, "Warning: the taxpayer's name differs slightly from the CRA's records.",
     "Avertissement : le nom du contribuable diffère légèrement de celui des dossiers de l'ARC."},
    {1265, "Warning: the expiry date was set by the CRA.", "Avertissement : la date d'expiration a été fixée par l'ARC."},
});

// The tax-data delivery fetch: texts for the service's return codes (posted in lines of 70).
constexpr auto kAutofill = std::to_array<StringEntry>({
    {1121, "The CRA tax data service is temporarily unavailable; try again later.",
     "Le service de données fiscales de l'ARC est temporairement indisponible; réessayez plus tard."},
    {1122, "The CRA could not process the request because of a system error.",
     "L'ARC n'a pu traiter la demande en raison d'une erreur de système."},
    {1123, "The CRA tax data service is closed for maintenance.",
     "Le service de données fiscales de l'ARC est fermé pour maintenance."},
    {1124, "The request was refused: the token is not valid.", "La demande a été refusée : le jeton n'est pas valide."},
    {1125, "The request was refused: the token has expired; sign in again.",
     "La demande a été refusée : le jeton est expiré; ouvrez une nouvelle session."},
    {1126, "The request was refused: the taxpayer has not authorized the delivery.",
     "La demande a été refusée : le contribuable n'a pas autorisé la transmission des données."},
    {1127, "The request was refused: no tax data is available for this tax year.",
     "La demande a été refusée : aucune donnée fiscale n'est disponible pour cette année d'imposition."},
    {1128, "The CRA is preparing the data; checking again...", "L'ARC prépare les données; nouvelle vérification..."},
    {1129, "The data is not ready yet.", "Les données ne sont pas encore prêtes."},
    {1130, "No tax data was found for this request.", "Aucune donnée fiscale n'a été trouvée pour cette demande."},
});

// Argument order matters most where types are mixed: 1534 takes the file name and then the size,
// and in the reverse order %s would treat a number as a pointer. In 1537 only the total is an
// argument; the limit is typed into both texts, so a changed limit means editing both. A total of
// 160000000 reads "total 160000000 bytes, more than the 157,286,400 bytes allowed", because %ld
// adds no digit grouping. The run from 59419 to 59433 skips 59421, and adding that number here as
// well would stop the build.
constexpr auto kProvincial = std::to_array<StringEntry>({
    {491, "The return was saved for manual submission:", "La déclaration a été enregistrée pour une soumission manuelle :"},
    {832, "Contacting the Revenu Québec service directory...",
     "Communication avec le répertoire des services de Revenu Québec..."},
    {833, "Service %s is available.", "Le service %s est disponible."},
    {834, "Service %s is not available at this time.", "Le service %s n'est pas disponible pour le moment."},
    {835, "Access refused: check the transmitter number and the password.",
     "Accès refusé : vérifiez le numéro de transmetteur et le mot de passe."},
    {837, "Requesting the transmission key...", "Demande de la clé de transmission..."},
    {838, "Transmission key received.", "Clé de transmission reçue."},
    {839, "Message %s: %s", "Message %s : %s"},
    {840, "Preparing the CO-17 return...", "Préparation de la déclaration CO-17..."},
    {841, "Sending the CO-17 return to Revenu Québec...", "Envoi de la déclaration CO-17 à Revenu Québec..."},
    {842, "Revenu Québec received the return.", "Revenu Québec a reçu la déclaration."},
    {844, "Reference: %s  Transaction: %s", "Référence : %s  Transaction : %s"},
    {845, "Received on %s", "Reçue le %s"},
    {846, "Hash of the message received: %s", "Empreinte du message reçu : %s"},
    {848, "Revenu Québec rejected the return.", "Revenu Québec a rejeté la déclaration."},
    {850, "Waiting for the answer from Revenu Québec...", "En attente de la réponse de Revenu Québec..."},
    {852, "MRQ_VERSION is missing from mapping section %s.",
     "MRQ_VERSION est absent de la section de correspondance %s."},
    {1487, "The mandate and the supporting document are the same file.",
     "La procuration et la pièce justificative sont le même fichier."},
    {1488, "The file name contains a character that is not allowed.",
     "Le nom du fichier contient un caractère non permis."},
    {1489, "Sending the MR-69 mandate to Revenu Québec...", "Envoi de la procuration MR-69 à Revenu Québec..."},
    {1490, "Revenu Québec accepted the mandate.", "Revenu Québec a accepté la procuration."},
    {1527, "The PDF copy of the return could not be created (error %d).",
     "La copie PDF de la déclaration n'a pu être créée (erreur %d)."},
    {1528, "The CO-17 return was not sent.", "La déclaration CO-17 n'a pas été envoyée."},
    {1534, "File %s is too large (%ld bytes).", "Le fichier %s est trop volumineux (%ld octets)."},
    {1535, "File %s is empty.", "Le fichier %s est vide."},
    {1536, "The size of file %s cannot be read.", "La taille du fichier %s ne peut être lue."},
    {1537, "The supporting documents total %ld bytes, more than the 157,286,400 bytes allowed.",
     "Les pièces justificatives totalisent %ld octets, plus que les 157 286 400 octets permis."},
    {1538, "Opening the supporting-documents transaction...",
     "Ouverture de la transaction des pièces justificatives..."},
    {1539, "Revenu Québec opened the transaction.", "Revenu Québec a ouvert la transaction."},
    {1540, "Message code: %s", "Code du message : %s"},
    {1541, "Severity: %s", "Gravité : %s"},
    {1542, "File %s cannot be opened.", "Le fichier %s ne peut être ouvert."},
    {1543, "Revenu Québec did not accept the document.", "Revenu Québec n'a pas accepté le document."},
    {1544, "Acknowledgement number: %s", "Numéro d'accusé de réception : %s"},
    {1545, "Revenu Québec returned no transaction number; nothing was sent.",
     "Revenu Québec n'a retourné aucun numéro de transaction; rien n'a été envoyé."},
    {1546, "Document accepted: %s", "Document accepté : %s"},
    {1548, "Closing the supporting-documents transaction...",
     "Fermeture de la transaction des pièces justificatives..."},
    // Exit codes of the external submit program, one or two lines each (59421 is with kFederal).
    {59419, "The submit program could not connect to the CRA.", "Le programme de soumission n'a pu joindre l'ARC."},
    {59420, "Check the Internet connection and transmit again.",
     "Vérifiez la connexion Internet et transmettez de nouveau."},
    {59422, "No return was sent to the CRA.", "Aucune déclaration n'a été envoyée à l'ARC."},
    {59423, "The CRA refused the NETFILE access code or the business number.",
     "L'ARC a refusé le code d'accès IMPÔTNET ou le numéro d'entreprise."},
    {59424, "Check the identification on the return and transmit again.",
     "Vérifiez l'identification de la déclaration et transmettez de nouveau."},
    {59425, "The CRA rejected the return.", "L'ARC a rejeté la déclaration."},
    {59426, "Correct the errors reported and transmit again.", "Corrigez les erreurs signalées et transmettez de nouveau."},
    {59427, "The submit program could not read the return file.",
     "Le programme de soumission n'a pu lire le fichier de la déclaration."},
    {59428, "Prepare the return again and transmit it.", "Préparez de nouveau la déclaration et transmettez-la."},
    {59429, "The CRA service is not available at this time; transmit again later.",
     "Le service de l'ARC n'est pas disponible pour le moment; transmettez de nouveau plus tard."},
    {59430, "The CRA already has a return for this tax year.",
     "L'ARC a déjà une déclaration pour cette année d'imposition."},
    {59431, "Request any change as an amended return.", "Demandez tout changement au moyen d'une déclaration modifiée."},
    {59432, "The submit program ended with an internal error.",
     "Le programme de soumission s'est terminé par une erreur interne."},
    {59433, "Contact technical support.", "Communiquez avec le soutien technique."},
});

// None of these texts takes an argument. The longest caption, "Revenu Québec - Corporations", has
// 28 characters, one under the limit, and no build test measures it, so count before rewording.
// Some wordings occur under two numbers, such as 113 and 58726, or 156 and 59408; they are
// separate messages, and editing one leaves the other as it was. Archive statuses follow 58732
// plus the status divided by ten: 10 gives 58733, 60 gives 58738 and 80 gives 58740, so a new text
// must not be squeezed into that run.
constexpr auto kReports = std::to_array<StringEntry>({
    // Jurisdiction captions of the report pages (at most 29 characters).
    {113, "Canada Revenue Agency", "Agence du revenu du Canada"},
    {114, "Revenu Québec", "Revenu Québec"},
    {115, "CRA - Internet services", "ARC - Services Internet"},
    {116, "CRA - Corporations", "ARC - Sociétés"},
    {117, "Revenu Québec - Corporations", "Revenu Québec - Sociétés"},
    {156, "Accepted", "Acceptée"},
    {157, "Rejected", "Rejetée"},
    // Trading partners of the transmission list.
    {336, "CRA Internet services", "Services Internet de l'ARC"},
    {337, "Alberta Tax and Revenue Administration", "Administration fiscale de l'Alberta"},
    {338, "Other partner", "Autre partenaire"},
    {1083, "Rejected; the authority gave no error details.", "Rejetée; l'organisme n'a fourni aucun détail."},
    {34817, "CRA web service", "Service Web de l'ARC"},
    {34818, "Provincial web service", "Service Web provincial"},
    // Column headings of the transmission list.
    {58703, "Transmission", "Transmission"},
    {58704, "Date", "Date"},
    {58705, "Document", "Document"},
    {58706, "Partner", "Partenaire"},
    {58707, "Status", "État"},
    {58709, "ID", "No"},
    // Document kinds.
    {58710, "Web service result", "Résultat de service Web"},
    {58714, "Acknowledgement (fixed format)", "Accusé de réception (format fixe)"},
    {58715, "Acknowledgement", "Accusé de réception"},
    {58716, "E-file acknowledgement", "Accusé de réception TED"},
    {58717, "News bulletin", "Bulletin d'information"},
    {58718, "Returns sent (EDI 813)", "Déclarations envoyées (EDI 813)"},
    {58719, "Returns sent (web service)", "Déclarations envoyées (service Web)"},
    {58720, "Transmission report", "Rapport de transmission"},
    {58721, "Acknowledgement (EDI 151)", "Accusé de réception (EDI 151)"},
    {58722, "Final acknowledgement (web service)", "Accusé de réception final (service Web)"},
    {58723, "Functional acknowledgement (997 for 813)", "Accusé fonctionnel (997 pour 813)"},
    {58724, "Functional acknowledgement (997 for 151)", "Accusé fonctionnel (997 pour 151)"},
    {58725, "Text message (EDI 864)", "Message texte (EDI 864)"},
    {58726, "Canada Revenue Agency", "Agence du revenu du Canada"},
    {58727, "Revenu Québec", "Revenu Québec"},
    // Archive statuses 10, 20, 30, 40, 50, (60 is 58738), 70 and 80.
    {58733, "Sent", "Envoyée"},
    {58734, "Report with remarks", "Rapport avec remarques"},
    {58735, "Report received", "Rapport reçu"},
    {58736, "In process", "En traitement"},
    {58737, "Partly acknowledged", "Accusé partiel"},
    {58739, "Acknowledged", "Accusé reçu"},
    {58740, "Closed", "Fermée"},
    {59407, "Rejected", "Rejetée"},
    {59408, "Accepted", "Acceptée"},
});

// These two rows are the last that Merge copies, but the sort moves them forward: in the finished
// table they stand after 34819 and before 58702. The place of an array in the source or in the
// Merge call therefore has no effect on the result. The array length comes from the number of rows
// in the braces, here 2, so adding a row enlarges this array and the merged table without any
// count to update.
constexpr auto kImport = std::to_array<StringEntry>({
    {58656, "Select the client files to import", "Sélectionnez les fichiers clients à importer"},
    {58657, "Importing clients", "Importation des clients"},
});

// Joins arrays of different lengths into one array sorted by number. Each length in N is deduced
// from its argument, so the size of the result is known to the compiler and the sources stay
// unchanged. Duplicates are neither dropped nor reported here: two rows with the same number both
// survive and end up side by side, which is what EachNumberOnceWithBothTexts looks for. At least
// one array must be passed, because a fold over + has no value for an empty pack.
template <std::size_t... N>
constexpr auto Merge(const std::array<StringEntry, N>&... parts) {
  // The size is the sum of all the lengths, so the copies below fill every slot with none left
  // over: kFrame with 23 rows and kTransport with 11 would alone give 34. The size must stay tied
  // to the same pack as the copies. A larger array would keep value-initialised entries that the
  // sort mixes in among the real ones, and a smaller one would be overrun. The braces give each
  // slot a defined value before copying starts.
  std::array<StringEntry, (N + ...)> out{};
  // Index of the next free slot. The comma fold runs from left to right and finishes each copy
  // before adding that array's length, so the first arrays start at 0, 23, 34 and 50. Adding
  // before copying would leave the first 23 slots unfilled and push the last array past the end,
  // which the compiler rejects during constant evaluation. After the last array the index equals
  // the size of the result. The cast is there because iterator offsets are signed while the index
  // is not.
  std::size_t at = 0;
  ((std::copy(parts.begin(), parts.end(), out.begin() + static_cast<std::ptrdiff_t>(at)), at += N), ...);
  // The sort gives the whole table its order, since end-to-end copies of sorted arrays are not
  // sorted as a whole: 344 is copied to slot 0 but belongs at index 16, behind entries such as 113
  // and 304. Whole entries move, so each number keeps its own texts. The comparison must stay a
  // strict "less than", as std::sort requires. The sort does not preserve the order of equal
  // numbers, which has no effect here because a table with equal numbers fails the build.
  std::sort(out.begin(), out.end(), [](const StringEntry& a, const StringEntry& b) { return a.number < b.number; });
  // Returned by value, so the result does not depend on this function's local array and can
  // initialise a constexpr variable.
  return out;
}

// Expects a table already sorted by number, because it compares each entry only with the one
// before it. With numbers in the order 304, 305, 304 it would find no repeat; sorted to 304, 304,
// 305 it finds one. It stops at the first failing entry and returns the same false for a repeated
// number and for an absent text, so the build message cannot say which entry or which of the two
// causes is to blame. Being constexpr, it can run inside the static_assert.
template <std::size_t N>
constexpr bool EachNumberOnceWithBothTexts(const std::array<StringEntry, N>& table) {
  // Starts at 0 rather than 1 so that the texts of the first entry are tested too, even though
  // that entry has no predecessor to be compared with.
  for (std::size_t i = 0; i < N; ++i) {
    // The test for i > 0 must come first: at i = 0 the unsigned i - 1 would wrap round to the
    // largest std::size_t and index far outside the array. Equality is enough here, as sorting has
    // placed equal numbers next to each other, wherever they came from. If 836 were entered in
    // both kTransport and kProvincial, the two entries would be neighbours in the merged table and
    // this line would return false.
    if (i > 0 && table[i - 1].number == table[i].number) return false;
    // For each language the pointer is tested before its first character is read, because reading
    // through a null pointer is not allowed in a constant expression and would give a different
    // compile error instead of false. The first test catches an entry with no text at all, the
    // second an entry whose text is "". Both languages are required, so a message cannot be added
    // in English with the French left blank for later. A text made of a single space passes, as
    // only the first character is looked at.
    if (!table[i].english || !*table[i].english || !table[i].french || !*table[i].french) return false;
  }
  // Reached only when each entry has passed both tests. A table with no entries would also arrive
  // here and count as valid.
  return true;
}

// Because it is constexpr, the merge and sort must finish during compilation, and the table is
// ready before any run-time initialisation begins. A new subsystem array has to be added to this
// argument list: if it is left out, the build still succeeds but its messages are absent from the
// table. The order of the arguments is free, since the sort decides the final order. The compiler
// works out the type of the table, including its length, so no size needs changing when rows are
// added.
constexpr auto kTable = Merge(kFrame, kTransport, kFederal, kReturnCodes, kAuthCodes, kAutofill, kProvincial,
                              kReports, kImport);
// Turns a numbering mistake into a build error instead of an ambiguous lookup. Giving a new
// kProvincial message the number 851 would stop the build, although its neighbours 850 and 852 are
// in that array, because kFederal already uses 851. The assertion covers only unique numbers and
// the presence of both texts. That the French conversions match the English ones in kind and
// order, and that captions keep to their length limit, has to be verified by hand when a text is
// edited.
static_assert(EachNumberOnceWithBothTexts(kTable), "a message number appears twice or lacks a text");

}  // namespace

// Converts the array to a span, that is a pointer and a length, so nothing is copied and the
// caller cannot alter the entries. The view stays valid for the whole run because the table has
// static storage, and it can be requested even while other static objects are being initialised.
// Entries come in ascending order of number with gaps between them, so a search must confirm the
// number it lands on: a lower-bound search for 345 stops at 491, which is a different message.
std::span<const StringEntry> BuiltInStringTable() { return kTable; }

}  // namespace kxhost
