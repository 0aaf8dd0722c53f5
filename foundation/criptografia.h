#ifndef KOVRENA_FOUNDATION_CRIPTOGRAFIA_H
#define KOVRENA_FOUNDATION_CRIPTOGRAFIA_H

// Digests, base64 of binary data, protected values, RSA signatures and
// PKCS#12 reading over OpenSSL 3. Every result is heap memory that the caller
// releases with free(); failures are NULL or negative codes.

// MD5 of the bytes as 32 lower-case hexadecimal characters (33-byte block).
char* str2md5(const char* dados, int tamanho);
// Raw 20-byte SHA-1 / 32-byte SHA-256 digests in a zero-filled 65-byte block.
unsigned char* str2sha1(unsigned char* dados, int tamanho);
unsigned char* str2sha256(unsigned char* dados, int tamanho);
// Standard base64 ('=' padded, no line breaks); NULL for a length <= 0.
char* base64(const unsigned char* dados, long tamanho);

// Protected values: AES-128-ECB with PKCS#7 padding under the protection key.
// Callers protect a text together with its terminating NUL.
// Encryption: 0 and the ciphertext (*saida, *tamanhoSaida when not NULL);
// -1 on failure, nothing returned.
int seguranca_criptografa_dados(unsigned char* dados, unsigned long tamanho,
                                unsigned char** saida, unsigned long* tamanhoSaida);
// Decryption keeps the padding bytes: the output is as long as the input.
// The block holds one extra NUL after the output, so a text read with strlen
// never runs past it even under a wrong key. 0 on success, -1 on failure.
int seguranca_descriptografa_dados(unsigned char* dados, unsigned long tamanho,
                                   unsigned char** saida, unsigned long* tamanhoSaida);

// Base64 RSA (PKCS#1 v1.5) signature of the data: SHA-1 when the algorithm
// text holds "rsa-sha1", else SHA-256. With digest != NULL, *digest receives
// the base64 digest of the data. The key is PEM text; NULL uses the key file.
char* AssinaDados(char* dados, int tamanho, char* algoritmo, char** digest, char* chavePrivada);

// The key file "certificados/privada.pem" (relative to the working
// directory) as unencrypted PEM text, or NULL.
char* seguranca_chaveprivada_base();

// Opens a PKCS#12 bundle. 0: *privada, *publica (PEM) and *expiracao (the
// certificate's notAfter as stored, e.g. "yymmddhhmmssZ") are filled.
// 1: the bundle did not decode or gave no key; -2: the password failed;
// -1: a key could not be written; -3: no memory.
int seguranca_obtem_privkey_pubkey_expiracao_certificado(unsigned char* pkcs12, unsigned long tamanho,
                                                        const char* senha, char** privada,
                                                        char** publica, char** expiracao);
int seguranca_obtem_privkey_certificado(unsigned char* pkcs12, unsigned long tamanho,
                                        const char* senha, char** privada);
int seguranca_obtem_pubkey_certificado(unsigned char* pkcs12, unsigned long tamanho,
                                       const char* senha, char** publica);

// Installs a PKCS#12 bundle as files: the certificate (default
// "certificados/certificado.crt", also "cert.pem"), the private key encrypted
// under the key-file pass phrase (default "certificados/privada.pem") and the
// public key ("publica_descriptografada.pem"). Files are owner-only.
// 0 on success, -1 on any failure.
int seguranca_carrega_certificado(unsigned char* pkcs12, unsigned long tamanho, const char* senha,
                                  const char* caminhoChave, const char* caminhoCertificado);

// Subject-name hash of the PEM certificate in the file; 0 when unreadable.
unsigned long CertificadoHash(char* caminho);
// Rebuilds the "<hash>.0" links of a certificate directory (ending in '/');
// returns the number of links made.
int rehash(char* diretorio);

void seguranca_inicia();
// 16 random bytes (heap).
unsigned char* gera_chave_aes();
// The protection key twice: 32 bytes (heap).
unsigned char* chave_base_256();
// Whole file decrypted (padding kept, NUL after it); length in *tamanho.
unsigned char* seguranca_le_arquivo_crypto(const char* caminho, unsigned long* tamanho);
// Encrypts and writes; tamanho 0 means the text with its NUL. 0 or -1.
int seguranca_escreve_arquivo_crypto(const char* caminho, void* dados, unsigned long tamanho);
// Text of "certificados/certificado.crt"; base64 of the DER form of a PEM certificate file.
char* seguranca_certificado_base();
char* seguranca_certificado_base64(const char* caminho);
// Base64 of a file's text (up to its first NUL).
char* le_arquivo_base64(char* caminho);
// Re-wraps a one-line PEM body in 64-character lines; releases the input.
char* FormataCertificado(char* pem);
// Name of a Brazilian state by its two-digit IBGE code, NULL when unknown.
const char* recupera_nome_estado(char* codigo);

// Secrets of the deployment. Each has a built-in default that an environment
// variable or a root-only file in the application directory replaces:
//   protection key (32 hex digits): KOVRENA_CHAVE_PROTECAO or "chave_protecao"
//   key-file pass phrase:          KOVRENA_SENHA_CHAVE_PRIVADA or "senha_chave_privada"
// Both are read once and cached; this forgets them so the next use reads them
// again (for tests and reconfiguration, with no protected-value work running).
void seguranca_esquece_segredos();
// The names of those two files in the application directory.
extern const char* const ARQUIVO_CHAVE_PROTECAO;
extern const char* const ARQUIVO_SENHA_CHAVE_PRIVADA;
// Counts the calls above: a value decrypted under one count may be reused
// while the count stays the same (the key is the same).
unsigned long seguranca_geracao_segredos();

// With neither set up, the first use makes the deployment's own random key
// in the file "chave_protecao" beside the databases (owner-only); only when
// that cannot be made is the built-in key used. Values protected under the
// built-in key by earlier releases are still read, and written under the
// deployment's key. Start-up calls this once the application directory
// exists: it loads the key, and tries again to make the file when an
// earlier use had to fall back to the built-in key.
void seguranca_prepara_chave();
// True while the built-in key protects values: it is the key in use, or a
// value protected under it was read.
bool seguranca_chave_embutida_em_uso();

#endif
