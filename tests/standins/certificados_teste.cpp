/*
 * Builds a throw-away two-level certificate chain in memory with OpenSSL and writes it out as PEM
 * files. geraCertificadosTeste makes both keys, then a self-signed authority, then a server
 * certificate signed with the authority's key; novo fills in the common fields and extensao adds
 * the extensions. The server step reads the name and key identifier of the finished authority, so
 * the order matters. The authority's private key is never written and is gone once the function
 * returns.
 */
#include "certificados_teste.h"

#include <stdio.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace standin {

namespace {

struct LiberaChave { void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); } };
struct LiberaX509 { void operator()(X509* p) const { X509_free(p); } };
typedef std::unique_ptr<EVP_PKEY, LiberaChave> Chave;
typedef std::unique_ptr<X509, LiberaX509> Certificado;

// Reports the oldest queued error, then empties the queue so leftovers don't surface in a later
// message.
std::string erroOpenSSL(const char* onde) {
    char buf[256];
    unsigned long e = ERR_get_error();
    ERR_error_string_n(e, buf, sizeof buf);
    ERR_clear_error();
    return std::string(onde) + ": " + buf;
}

bool extensao(X509* cert, X509* emissor, int nid, const char* valor) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // Values such as "hash" and "keyid:always" are computed from these certificates: the first
    // from the subject's key, the second from the issuer's key identifier.
    X509V3_set_ctx(&ctx, emissor, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, valor);
    if (!ext) return false;
    bool ok = X509_add_ext(cert, ext, -1) == 1;
    // X509_add_ext stored its own copy, so this one is freed whether or not it succeeded.
    X509_EXTENSION_free(ext);
    return ok;
}

// The result still lacks issuer, extensions and signature, which the caller adds. The certificate
// takes its own reference to chave, so the caller keeps ownership.
Certificado novo(const char* nomeComum, long serie, EVP_PKEY* chave) {
    Certificado cert(X509_new());
    if (!cert) return nullptr;
    // The field counts from zero: 2 means X.509 v3, the version that allows extensions.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serie);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 2 * 24 * 3600);
    X509_set_pubkey(cert.get(), chave);
    X509_NAME* nome = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(nome, "O", MBSTRING_ASC, (const unsigned char*)"Kovrena Teste", -1, -1, 0);
    X509_NAME_add_entry_by_txt(nome, "CN", MBSTRING_ASC, (const unsigned char*)nomeComum, -1, -1, 0);
    return cert;
}

bool gravaCertificado(const std::string& caminho, X509* cert) {
    FILE* f = fopen(caminho.c_str(), "w");
    if (!f) return false;
    bool ok = PEM_write_X509(f, cert) == 1;
    // fclose comes first so the file is closed even after a failed write, and a failed flush
    // counts as failure.
    return fclose(f) == 0 && ok;
}

bool gravaChave(const std::string& caminho, EVP_PKEY* chave) {
    // Passing the mode to open means a newly created key file never exists with wider permissions.
    int fd = open(caminho.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    FILE* f = fdopen(fd, "w");
    if (!f) {
        // Until fdopen succeeds the descriptor is still ours; afterwards fclose closes it.
        close(fd);
        return false;
    }
    bool ok = PEM_write_PrivateKey(f, chave, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    return fclose(f) == 0 && ok;
}

}  // namespace

bool geraCertificadosTeste(const std::string& diretorio, CertificadosTeste* saida, std::string* erro,
                           const std::string& prefixo) {
    std::string dir = diretorio;
    // "/tmp/x" with prefix "a-" gives "/tmp/x/a-ca.pem"; an empty directory stays empty, giving
    // relative paths.
    if (!dir.empty() && dir.back() != '/') dir += '/';
    std::string e;
    Chave chaveCA(EVP_EC_gen("P-256"));
    Chave chaveServidor(EVP_EC_gen("P-256"));
    // Declared before the first goto, which may not jump over an initialization.
    Certificado ca, servidor;
    if (!chaveCA || !chaveServidor) {
        e = erroOpenSSL("chave");
        goto falha;
    }
    ca = novo("Kovrena Teste CA", 1, chaveCA.get());
    if (!ca || !X509_set_issuer_name(ca.get(), X509_get_subject_name(ca.get())) ||
        !extensao(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE") ||
        !extensao(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign") ||
        !extensao(ca.get(), ca.get(), NID_subject_key_identifier, "hash") ||
        !X509_sign(ca.get(), chaveCA.get(), EVP_sha256())) {
        e = erroOpenSSL("CA");
        goto falha;
    }
    servidor = novo("localhost", 2, chaveServidor.get());
    if (!servidor || !X509_set_issuer_name(servidor.get(), X509_get_subject_name(ca.get())) ||
        !extensao(servidor.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE") ||
        !extensao(servidor.get(), ca.get(), NID_key_usage, "critical,digitalSignature") ||
        !extensao(servidor.get(), ca.get(), NID_ext_key_usage, "serverAuth") ||
        !extensao(servidor.get(), ca.get(), NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost") ||
        !extensao(servidor.get(), ca.get(), NID_authority_key_identifier, "keyid:always") ||
        !X509_sign(servidor.get(), chaveCA.get(), EVP_sha256())) {
        e = erroOpenSSL("servidor");
        goto falha;
    }
    // From here on saida is filled, even if writing then fails; earlier failures leave it
    // untouched.
    saida->ca = dir + prefixo + "ca.pem";
    saida->certificado = dir + prefixo + "servidor.pem";
    saida->chave = dir + prefixo + "servidor.key";
    if (!gravaCertificado(saida->ca, ca.get()) || !gravaCertificado(saida->certificado, servidor.get()) ||
        !gravaChave(saida->chave, chaveServidor.get())) {
        e = "gravando em " + dir;
        goto falha;
    }
    return true;
falha:
    if (erro) *erro = e;
    return false;
}

}  // namespace standin
