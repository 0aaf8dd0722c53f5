// QR code and consultation address of the NFC-e (infNFeSupl).
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <string>
#include <vector>

#include "config/empresa.h"
#include "config/estado.h"
#include "foundation/criptografia.h"
#include "foundation/documento_xml.h"
#include "foundation/log.h"
#include "foundation/xml.h"
#include "foundation/xml_digest.h"
#include "nfe/nfce.h"

using namespace nfe_xml;

// The layout takes either case; the published examples use upper case.
const char* const FORMATO_HEX_QRCODE = "%02x";

namespace {

// One reading of the fields both QR versions share, filled by leDados. The flags tell an absent Id
// or tpAmb from an empty one. total and dia have no flag: they matter in the offline text, where
// an empty one stops the calculation.
struct DadosQR {
    // tpEmis starts at "1", so a document without that element takes the online path.
    std::string modelo, tpEmis = "1", chave, ambiente, dia, total;
    bool temChave = false, temAmbiente = false;
};

// A tree whose root is not NFe itself gives NULL here. leDados then finds no key, and
// escreveQRCode returns false.
xmlNodePtr raizNFe(xmlDocPtr doc) {
    xmlNodePtr r = doc ? xmlDocGetRootElement(doc) : nullptr;
    return r && r->name && strcmp((const char*)r->name, "NFe") == 0 ? r : nullptr;
}

DadosQR leDados(xmlDocPtr doc) {
    DadosQR d;
    xmlNodePtr ide = procura(doc, "ide");
    d.modelo = texto(filho(ide, "mod"));
    // The default is replaced only when the element exists; from then on a value other than "1"
    // means offline.
    xmlNodePtr t = filho(ide, "tpEmis");
    if (t) d.tpEmis = texto(t);
    xmlNodePtr inf = filho(raizNFe(doc), "infNFe");
    xmlChar* id = inf ? xmlGetProp(inf, BAD_CAST "Id") : nullptr;
    if (id) {
        std::string s = (const char*)id;
        // Drops the three-letter prefix, so "NFe3519..." becomes "3519...". calcula_qrcode2 puts
        // "NFe" back when it needs the Id for the digest.
        d.chave = s.size() > 3 ? s.substr(3) : "";
        d.temChave = true;
        xmlFree(id);
    }
    xmlNodePtr amb = filho(ide, "tpAmb");
    if (amb) {
        d.ambiente = texto(amb);
        d.temAmbiente = true;
    }
    std::string dh = texto(filho(ide, "dhEmi"));
    // Takes the day of the month: "2025-03-17T10:20:30-03:00" gives "17". A text under ten
    // characters leaves dia empty.
    if (dh.size() >= 10) d.dia = dh.substr(8, 2);
    d.total = texto(filho(grupoNFe(doc, "ICMSTot"), "vNF"));
    return d;
}

std::string hexadecimal(const unsigned char* bytes, size_t n) {
    std::string s;
    char b[4];
    for (size_t i = 0; i < n; i++) {
        // Two digits for a byte, so 0x0A gives "0a"; the four-byte buffer holds them and the
        // terminator.
        snprintf(b, sizeof(b), FORMATO_HEX_QRCODE, bytes[i]);
        s += b;
    }
    return s;
}

// Gives 40 hexadecimal characters. The length comes from the string's size, not from a terminator.
std::string sha1Hex(const std::string& entrada) {
    unsigned char r[SHA_DIGEST_LENGTH];
    SHA1((const unsigned char*)entrada.data(), entrada.size(), r);
    return hexadecimal(r, sizeof(r));
}

void apaga(std::string& s) {
    // OPENSSL_cleanse is used because a plain memset before the string dies may be optimised away.
    if (!s.empty()) OPENSSL_cleanse(&s[0], s.size());
}

}  // namespace

bool NFCe::escreveQRCode(xmlDocPtr doc, const std::string& textoQR, const char* urlChave) {
    xmlNodePtr nfe = raizNFe(doc);
    if (!nfe) return false;
    xmlNodePtr supl = nullptr;
    // Looks at direct children of NFe and keeps the last match if there are several.
    for (xmlNodePtr c = nfe->children; c; c = c->next)
        if (c->type == XML_ELEMENT_NODE && strcmp((const char*)c->name, "infNFeSupl") == 0) supl = c;
    if (!supl) {
        // Schema order: right after infNFe, before a kept Signature.
        supl = insereApos(nfe, filho(nfe, "infNFe"), "infNFeSupl", nullptr);
        // The new element must sit directly under NFe; otherwise the method ends before writing
        // the address.
        if (supl->parent != nfe) return false;
    }
    xmlNodePtr qr = filho(supl, "qrCode");
    if (!qr) {
        qr = anexa(supl, "qrCode", textoQR.c_str());
    } else if (qr->children) {
        // The old content goes first, since xmlAddChild would put the new text after it. The CDATA
        // block takes the address as raw text and then belongs to the tree.
        xmlNodeSetContent(qr, nullptr);
        xmlAddChild(qr, xmlNewCDataBlock(doc, BAD_CAST textoQR.c_str(), (int)textoQR.size()));
    } else {
        defineTexto(qr, textoQR.c_str());
    }
    xmlNodePtr url = filho(supl, "urlChave");
    if (url) defineTexto(url, urlChave);
    else insereApos(supl, qr, "urlChave", urlChave);
    return true;
}

// Returns true without touching the document when the model is not 65. The token number is settled
// in steps: 1 by default, then the one in the old QR text, then the company's own if positive.
bool NFCe::calcula_qrcode2(DocumentoXML* documento) {
    Logger.loga(Log::APP, Log::INFO, 2, "documentoNFCe : calcula QR v2");
    xmlDocPtr doc = documento ? documento->docXML() : nullptr;
    int idToken = 1;
    // The old text must be read now, because escreveQRCode replaces it at the end.
    xmlNodePtr qrAntigo = grupoNFe(doc, "qrCode");
    if (qrAntigo) {
        std::string antigo = texto(qrAntigo);
        std::vector<std::string> partes;
        size_t ini = 0;
        // Splits at each bar. Online "K|2|1|7|HASH" gives five parts and the offline form eight;
        // in both the token number is the last but one, here 7.
        for (size_t p; (p = antigo.find('|', ini)) != std::string::npos; ini = p + 1) partes.push_back(antigo.substr(ini, p - ini));
        partes.push_back(antigo.substr(ini));
        if (!antigo.empty() && partes.size() >= 5) {
            idToken = atoi(partes[partes.size() - 2].c_str());
        } else {
            // Address with named parameters: the 9 skips the eight letters and the equals sign, so
            // "cIdToken=000007" gives 7.
            size_t p = antigo.find("cIdToken");
            // Bounded: the value follows "cIdToken=" only when there is room.
            if (p != std::string::npos && p + 9 <= antigo.size()) idToken = atoi(antigo.c_str() + p + 9);
        }
    }
    DadosQR d = leDados(doc);
    if (d.modelo != "65") return true;
    Empresa* empresa = geral.empresa;
    if (!empresa) return false;
    bool online = d.tpEmis == "1";
    std::string digestHex;
    if (!online) {
        // A digest already in the Signature is preferred; without one it is calculated from the
        // tree.
        std::string digest = texto(filho(procura(doc, "Reference"), "DigestValue"));
        if (digest.empty() && d.temChave) {
            // The tree as edited so far, as its text reads.
            char* calculado =
                DigestXMLDaArvore(doc, ("NFe" + d.chave).c_str(), "http://www.w3.org/2000/09/xmldsig#sha1");
            if (calculado) digest = calculado;
            free(calculado);
        }
        // Encodes the characters of the Base64 text, not the digest bytes behind it: "A" becomes
        // "41", and a 28-character SHA-1 value becomes 56 digits.
        digestHex = hexadecimal((const unsigned char*)digest.data(), digest.size());
    }
    if (empresa->IDTOKENCSCSEFAZ > 0) idToken = empresa->IDTOKENCSCSEFAZ;
    if (!empresa->CSCSEFAZ[0]) {
        codErro = 464;
        return false;
    }
    if (!d.temChave || !d.temAmbiente) return false;
    char id[16];
    snprintf(id, sizeof(id), "%d", idToken);
    std::string entrada, qr;
    if (online) {
        // The secret follows the token number with no bar between them and goes only into the hash
        // input. The address carries the hash in its place.
        entrada = d.chave + "|2|" + d.ambiente + "|" + id + empresa->CSCSEFAZ;
        qr = std::string(empresa->URLQRCODE) + "?p=" + d.chave + "|2|" + d.ambiente + "|" + id + "|" + sha1Hex(entrada);
    } else {
        if (d.total.empty() || d.dia.empty() || digestHex.empty()) return false;
        // campos is built once so that the hash input and the address cannot differ in their
        // shared fields.
        std::string campos = d.chave + "|2|" + d.ambiente + "|" + d.dia + "|" + d.total + "|" + digestHex + "|" + id;
        entrada = campos + empresa->CSCSEFAZ;
        qr = std::string(empresa->URLQRCODE) + "?p=" + campos + "|" + sha1Hex(entrada);
    }
    // entrada still holds the secret; qr holds just its hash and is passed on.
    apaga(entrada);
    return escreveQRCode(doc, qr, empresa->URLCONSCHAVE);
}

// Unlike version 2, this one uses no CSC. Online, the address is three plain fields; offline, they
// grow to seven and are signed with the company's private key. An empty PKCS12_PRIV_KEY ends both
// modes with codErro 464.
bool NFCe::calcula_qrcode3(DocumentoXML* documento) {
    Logger.loga(Log::APP, Log::INFO, 2, "documentoNFCe : calcula QR v3");
    xmlDocPtr doc = documento ? documento->docXML() : nullptr;
    DadosQR d = leDados(doc);
    if (d.modelo != "65") return true;
    xmlNodePtr dest = grupoNFe(doc, "dest");
    int tipoComprador = 0;
    std::string comprador;
    const char* nomes[] = {"CNPJ", "CPF", "idEstrangeiro"};
    // The position in the list plus one is the buyer type: CNPJ 1, CPF 2, idEstrangeiro 3. The
    // first one found ends the search.
    for (int i = 0; i < 3 && !tipoComprador; i++) {
        xmlNodePtr n = filho(dest, nomes[i]);
        if (n) {
            tipoComprador = i + 1;
            // The QR text takes only digits (3 to 14) there: a foreign
            // buyer is named by its type alone.
            if (tipoComprador != 3) comprador = texto(n);
        }
    }
    Empresa* empresa = geral.empresa;
    if (!empresa) return false;
    bool online = d.tpEmis == "1";
    if (!empresa->PKCS12_PRIV_KEY[0]) {
        codErro = 464;
        return false;
    }
    if (!d.temChave || !d.temAmbiente) return false;
    std::string qr;
    if (online) {
        qr = std::string(empresa->URLQRCODE) + "?p=" + d.chave + "|3|" + d.ambiente;
    } else {
        if (d.total.empty() || d.dia.empty()) return false;
        std::string assinado = d.chave + "|3|" + d.ambiente + "|" + d.dia + "|" + d.total + "|";
        // The text keeps seven fields in all cases. After the total, a CPF buyer adds "2|" and the
        // number, a foreign one "3|", and no buyer adds a lone bar, leaving both fields empty.
        if (tipoComprador) assinado += std::to_string(tipoComprador) + "|" + comprador;
        else assinado += "|";
        const char* pem = empresa->getUnencryptedPkcs12();
        if (!pem || !pem[0]) return false;
        // A private copy gives AssinaDados writable text and can be wiped straight after signing.
        std::string chavePrivada = pem;
        char* assinatura = AssinaDados(&assinado[0], (int)assinado.size(), (char*)"rsa-sha1", nullptr, &chavePrivada[0]);
        apaga(chavePrivada);
        if (!assinatura) return false;
        // The address repeats the signed text unchanged; altering it after signing would break the
        // signature.
        qr = std::string(empresa->URLQRCODE) + "?p=" + assinado + "|" + assinatura;
        free(assinatura);
    }
    return escreveQRCode(doc, qr, empresa->URLCONSCHAVE);
}
