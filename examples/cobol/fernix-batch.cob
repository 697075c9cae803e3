      *>****************************************************************
      *> FERNIX-BATCH - a batch step calling the fernix library the way
      *> COBOL calls C: one transaction exchange (FernixSend), then a
      *> file encrypted and decrypted again (SeedEncryptFile and
      *> SeedDecryptFile) behind a clear header.
      *>
      *>   fernix-batch ADDRESS PORT FILE HEADER-LENGTH
      *>
      *> writes FILE.enc and FILE.dec beside FILE. Runs in a directory
      *> holding server2.pem and ca.pem (FernixSend), where the user key
      *> file "userkey" is created when absent. RETURN-CODE: 0 done,
      *> 1 a call failed, 2 wrong arguments.
      *>****************************************************************
       IDENTIFICATION DIVISION.
       PROGRAM-ID. FERNIX-BATCH.

       DATA DIVISION.
       WORKING-STORAGE SECTION.
      *> FernixSend's address: a blank-filled field of 16 characters
      *> and a LOW-VALUE after it. The library takes up to 16
      *> characters and ignores trailing blanks, so the whole field
      *> goes as it is.
       01  WS-ADDRESS.
           05  WS-ADDRESS-FIELD        PIC X(16).
           05  FILLER                  PIC X VALUE LOW-VALUE.
       01  WS-PORT                     USAGE BINARY-LONG.
      *> The request text, at most 200 bytes, ends at its first
      *> LOW-VALUE: blanks would be sent as part of it.
       01  WS-REQUEST                  PIC X(200)
                                       VALUE "BATCH 0001 TOTAL 5.00".
       01  WS-TEXT                     PIC X(201).
      *> The library writes up to 257 bytes here: the reply text, then
      *> its closing X"03" (unless the frame filled its last block),
      *> then LOW-VALUEs.
       01  WS-REPLY                    PIC X(257).
       01  WS-REPLY-LENGTH             PIC 9(3) USAGE COMP.
       01  WS-RESULT                   USAGE BINARY-LONG.
       01  WS-RESULT-SHOWN             PIC -9.
      *> Paths are C strings too: each name ends with a LOW-VALUE
      *> right after its last character.
       01  WS-IN-PATH                  PIC X(256).
       01  WS-ENC-PATH                 PIC X(256).
       01  WS-DEC-PATH                 PIC X(256).
       01  WS-KEY-PATH                 PIC X(256).
       01  WS-HEADER-LENGTH            USAGE BINARY-LONG.

       01  WS-ARGUMENT-COUNT           PIC 9(2).
       01  WS-ARG-ADDRESS              PIC X(64).
       01  WS-ARG-PORT                 PIC X(16).
       01  WS-ARG-FILE                 PIC X(240).
       01  WS-ARG-HEADER               PIC X(16).

       PROCEDURE DIVISION.
       MAIN-LINE.
           PERFORM READ-ARGUMENTS
           PERFORM SEND-TRANSACTION
           PERFORM ENCRYPT-AND-DECRYPT
           MOVE 0 TO RETURN-CODE
           STOP RUN.

       READ-ARGUMENTS.
           ACCEPT WS-ARGUMENT-COUNT FROM ARGUMENT-NUMBER
           IF WS-ARGUMENT-COUNT NOT = 4
               DISPLAY "usage: fernix-batch ADDRESS PORT FILE "
                       "HEADER-LENGTH" UPON SYSERR
               MOVE 2 TO RETURN-CODE
               STOP RUN
           END-IF
           ACCEPT WS-ARG-ADDRESS FROM ARGUMENT-VALUE
           ACCEPT WS-ARG-PORT FROM ARGUMENT-VALUE
           ACCEPT WS-ARG-FILE FROM ARGUMENT-VALUE
           ACCEPT WS-ARG-HEADER FROM ARGUMENT-VALUE
           IF FUNCTION TEST-NUMVAL(WS-ARG-PORT) NOT = 0
              OR FUNCTION TEST-NUMVAL(WS-ARG-HEADER) NOT = 0
               DISPLAY "fernix-batch: PORT and HEADER-LENGTH must be "
                       "numbers" UPON SYSERR
               MOVE 2 TO RETURN-CODE
               STOP RUN
           END-IF
      *>   A longer address is refused here: cut to the field, it
      *>   could name another host.
           IF FUNCTION LENGTH(FUNCTION TRIM(WS-ARG-ADDRESS TRAILING))
                  > FUNCTION LENGTH(WS-ADDRESS-FIELD)
               DISPLAY "fernix-batch: ADDRESS over 16 characters"
                   UPON SYSERR
               MOVE 2 TO RETURN-CODE
               STOP RUN
           END-IF
           MOVE WS-ARG-ADDRESS TO WS-ADDRESS-FIELD
           COMPUTE WS-PORT = FUNCTION NUMVAL(WS-ARG-PORT)
           COMPUTE WS-HEADER-LENGTH = FUNCTION NUMVAL(WS-ARG-HEADER)
           MOVE LOW-VALUES TO WS-IN-PATH WS-ENC-PATH WS-DEC-PATH
                              WS-KEY-PATH
           STRING FUNCTION TRIM(WS-ARG-FILE TRAILING) DELIMITED BY SIZE
               INTO WS-IN-PATH
           STRING FUNCTION TRIM(WS-ARG-FILE TRAILING) ".enc"
               DELIMITED BY SIZE
               INTO WS-ENC-PATH
           STRING FUNCTION TRIM(WS-ARG-FILE TRAILING) ".dec"
               DELIMITED BY SIZE
               INTO WS-DEC-PATH
           STRING "userkey" DELIMITED BY SIZE INTO WS-KEY-PATH.

       SEND-TRANSACTION.
           MOVE LOW-VALUES TO WS-TEXT
           STRING FUNCTION TRIM(WS-REQUEST TRAILING) DELIMITED BY SIZE
               INTO WS-TEXT
           MOVE LOW-VALUES TO WS-REPLY
      *>   BY REFERENCE holds for the arguments that follow until
      *>   another mode is named: the text and the reply go BY
      *>   REFERENCE again.
           CALL "FernixSend" USING BY REFERENCE WS-ADDRESS
                                   BY VALUE WS-PORT
                                   BY REFERENCE WS-TEXT WS-REPLY
               RETURNING WS-RESULT
           END-CALL
           IF WS-RESULT NOT = 0
               MOVE WS-RESULT TO WS-RESULT-SHOWN
               EVALUATE WS-RESULT
                   WHEN -1
                       DISPLAY "FernixSend " WS-RESULT-SHOWN
                           ": the connection could not be opened"
                           UPON SYSERR
                   WHEN -2
                       DISPLAY "FernixSend " WS-RESULT-SHOWN
                           ": the request could not be written"
                           UPON SYSERR
                   WHEN -3
                       DISPLAY "FernixSend " WS-RESULT-SHOWN
                           ": no ENQ message or no reply" UPON SYSERR
                   WHEN OTHER
                       DISPLAY "FernixSend " WS-RESULT-SHOWN
                           ": address or text too long" UPON SYSERR
               END-EVALUATE
               DISPLAY "see log/ for the steps" UPON SYSERR
               MOVE 1 TO RETURN-CODE
               STOP RUN
           END-IF
      *>   The reply ends at the first LOW-VALUE, less a final X"03".
           MOVE 0 TO WS-REPLY-LENGTH
           INSPECT WS-REPLY TALLYING WS-REPLY-LENGTH
               FOR CHARACTERS BEFORE INITIAL LOW-VALUE
           IF WS-REPLY-LENGTH > 0
               IF WS-REPLY(WS-REPLY-LENGTH:1) = X"03"
                   SUBTRACT 1 FROM WS-REPLY-LENGTH
               END-IF
           END-IF
           IF WS-REPLY-LENGTH = 0
               DISPLAY "reply: "
           ELSE
               DISPLAY "reply: " WS-REPLY(1:WS-REPLY-LENGTH)
           END-IF.

       ENCRYPT-AND-DECRYPT.
      *>   OMITTED passes a null key path: "userkey" in the current
      *>   directory, created with a new key when absent.
           CALL "SeedEncryptFile" USING BY REFERENCE WS-IN-PATH
                                        WS-ENC-PATH
                                        OMITTED
                                        BY VALUE WS-HEADER-LENGTH
               RETURNING WS-RESULT
           END-CALL
           IF WS-RESULT NOT = 1
               DISPLAY "SeedEncryptFile failed: "
                       FUNCTION TRIM(WS-ARG-FILE) UPON SYSERR
               MOVE 1 TO RETURN-CODE
               STOP RUN
           END-IF
           DISPLAY "encrypted: " FUNCTION TRIM(WS-ARG-FILE) ".enc"
      *>   The same key file, named by a field this time.
           CALL "SeedDecryptFile" USING BY REFERENCE WS-ENC-PATH
                                        WS-DEC-PATH
                                        WS-KEY-PATH
                                        BY VALUE WS-HEADER-LENGTH
               RETURNING WS-RESULT
           END-CALL
           IF WS-RESULT NOT = 1
               DISPLAY "SeedDecryptFile failed: "
                       FUNCTION TRIM(WS-ARG-FILE) ".enc" UPON SYSERR
               MOVE 1 TO RETURN-CODE
               STOP RUN
           END-IF
           DISPLAY "decrypted: " FUNCTION TRIM(WS-ARG-FILE) ".dec".
